/*
 * Answers the metadata configuration requests of both media services for a camera that has one
 * such configuration or none. Two pieces of camera state carry it: whether the configuration names
 * events, and which profiles it was added to. Set and Add check the request and change that state,
 * and the XML functions read it back, also for the profile lists of both services. The Media1 and
 * Media2 handlers differ mainly in element names and in where they find the tokens.
 * Media2AddConfiguration also passes PTZ and audio references on to their own handlers.
 */
#include "metadata_operations.h"

#include <tinyxml2.h>

#include "audio_operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// {events} takes either a whole element or nothing, so the template has to be filled raw. It
// stands before Analytics because the schema fixes that order.
constexpr std::string_view kConfiguration =
    R"(<{element} token="{token}"><tt:Name>{token}</tt:Name><tt:UseCount>{useCount}</tt:UseCount>{events}<tt:Analytics>false</tt:Analytics><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></{element}>
)";

// A camera without a metadata configuration gives an empty list, not a fault.
std::string List(const CameraSettings& s, const CameraState& state, std::string_view element) {
  return s.metadataConfiguration ? MetadataConfigurationXml(state, element) : std::string();
}

// A write of the camera's configuration keeps whether it names an Events element.
Answer Set(OperationContext& c, std::string_view response) {
  const tinyxml2::XMLElement* configuration = FirstChild(c.request.Element(), "Configuration");
  // A request without a Configuration element leaves the token null and gets the same fault as one
  // with a wrong token.
  const char* token = configuration != nullptr ? configuration->Attribute("token") : nullptr;
  if (!c.settings.metadataConfiguration || token == nullptr || std::string_view(token) != kMetadataToken)
    return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  // Only the presence of Events is kept, not its content. A write without the element turns events
  // off.
  c.state.metadataEvents = FirstChild(configuration, "Events") != nullptr;
  return SoapOk("<" + std::string(response) + "/>");
}

// The profile is checked first, so a request wrong in both tokens gets the NoProfile fault.
// Nothing is stored unless both checks pass.
Answer Add(OperationContext& c, const std::string& profile, const std::string& token, std::string_view response) {
  if (!IsProfileToken(c.settings, profile)) return SoapFault(InvalidArgument("ter:NoProfile", "No such profile"));
  if (!c.settings.metadataConfiguration || token != kMetadataToken)
    return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  c.state.metadataProfiles.insert(profile);
  return SoapOk("<" + std::string(response) + "/>");
}

}  // namespace

// The use count is the size of the set of profiles, so it is the same number wherever the
// configuration appears: added to two profiles, it shows 2 in both and in the lists.
std::string MetadataConfigurationXml(const CameraState& state, std::string_view element) {
  return FillTemplateRaw(kConfiguration, {{"element", std::string(element)},
                                          {"token", kMetadataToken},
                                          {"useCount", std::to_string(state.metadataProfiles.size())},
                                          {"events", state.metadataEvents ? "<tt:Events/>" : ""}});
}

// Looks only at the state, not at the settings; Add is where a camera without a metadata
// configuration is refused.
std::string ProfileMetadataXml(const CameraState& state, std::string_view profileToken, std::string_view element) {
  return state.metadataProfiles.contains(std::string(profileToken)) ? MetadataConfigurationXml(state, element)
                                                                    : std::string();
}

Answer Media1CompatibleMetadataConfigurations(OperationContext& c) {
  if (!IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken")))
    return SoapFault(InvalidArgument("ter:NoProfile", "No such profile"));
  return SoapOk("<trt:GetCompatibleMetadataConfigurationsResponse>" + List(c.settings, c.state, "trt:Configurations") +
                "</trt:GetCompatibleMetadataConfigurationsResponse>");
}

Answer Media1SetMetadataConfiguration(OperationContext& c) { return Set(c, "trt:SetMetadataConfigurationResponse"); }

Answer Media1AddMetadataConfiguration(OperationContext& c) {
  return Add(c, ChildText(c.request.Element(), "ProfileToken"), ChildText(c.request.Element(), "ConfigurationToken"),
             "trt:AddMetadataConfigurationResponse");
}

// The profile token is optional here, where Media1 requires it. It is only validated and doesn't
// narrow the list.
Answer Media2MetadataConfigurations(OperationContext& c) {
  const std::string profile = ChildText(c.request.Element(), "ProfileToken");
  if (!profile.empty() && !IsProfileToken(c.settings, profile))
    return SoapFault(InvalidArgument("ter:NoProfile", "No such profile"));
  return SoapOk("<tr2:GetMetadataConfigurationsResponse>" + List(c.settings, c.state, "tr2:Configurations") +
                "</tr2:GetMetadataConfigurationsResponse>");
}

Answer Media2SetMetadataConfiguration(OperationContext& c) { return Set(c, "tr2:SetMetadataConfigurationResponse"); }

// Handles the references in request order and returns the first failure. Earlier ones stay
// applied: with Metadata followed by an unknown type, the metadata is added and the answer is
// still a fault. The separate answers of successful steps are dropped for one common response.
Answer Media2AddConfiguration(OperationContext& c) {
  const std::string profile = ChildText(c.request.Element(), "ProfileToken");
  for (const tinyxml2::XMLElement* reference : Children(c.request.Element(), "Configuration")) {
    if (ChildText(reference, "Type") == "PTZ") {
      const Answer answer =
          AddPtzConfiguration(c, profile, ChildText(reference, "Token"), "tr2:AddConfigurationResponse");
      if (answer.status != 200) return answer;
      continue;
    }
    Answer audio;
    // The return value tells whether the reference was handled as audio, and the result itself
    // comes back in the last argument; on false the type is tested further below.
    if (Media2AddAudioConfiguration(c, profile, ChildText(reference, "Type"), ChildText(reference, "Token"), audio)) {
      if (audio.status != 200) return audio;
      continue;
    }
    // Tested after PTZ and audio, so only types none of the handlers took end in the conflict
    // fault.
    if (ChildText(reference, "Type") != "Metadata")
      return SoapFault(
          InvalidArgument("ter:ConfigurationConflict", "Only metadata, audio and PTZ configurations are added here"));
    const Answer answer = Add(c, profile, ChildText(reference, "Token"), "tr2:AddConfigurationResponse");
    if (answer.status != 200) return answer;
  }
  // Also reached when the request holds no Configuration at all; the profile token is then not
  // checked here.
  return SoapOk("<tr2:AddConfigurationResponse/>");
}

}  // namespace tessera::camera
