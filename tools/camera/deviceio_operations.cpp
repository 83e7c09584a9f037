// The device IO service: relay settings, digital inputs, and the token lists of the sources. Its relay list
// and relay state requests are the device service's elements, so the device service's table answers them
// on this address too.
#include <tinyxml2.h>

#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// Builds the complete response element, with tokens numbered from zero: a count of 2 and the
// prefix "AudioSource_" give AudioSource_0 and AudioSource_1. A count of zero leaves the element
// without tokens. Only the tokens are escaped, so the element name has to be a plain literal.
std::string TokenList(std::string_view element, std::string_view prefix, int count) {
  std::string rows;
  for (int i = 0; i < count; ++i)
    rows += "<tmd:Token>" + EscapeXml(std::string(prefix) + std::to_string(i)) + "</tmd:Token>\n";
  return "<tmd:" + std::string(element) + ">\n" + rows + "</tmd:" + std::string(element) + ">";
}

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tmd:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kDeviceIo) +
                "</tmd:GetServiceCapabilitiesResponse>");
}

// This request wraps the token and the properties in a RelayOutput element, so they are unpacked
// here and SetRelaySettings does the rest. A missing token is passed on as an empty string, not as
// a null pointer.
Answer SetRelayOutputSettings(OperationContext& c) {
  const auto* relay = FirstChild(c.request.Element(), "RelayOutput");
  const char* token = relay != nullptr ? relay->Attribute("token") : nullptr;
  return SetRelaySettings(c, FirstChild(relay, "Properties"), token != nullptr ? token : "",
                          "tmd:SetRelayOutputSettingsResponse");
}

Answer GetDigitalInputs(OperationContext& c) {
  std::string rows;
  for (const auto& input : c.state.inputs)
    rows += FillTemplate(R"(<tmd:DigitalInputs token="{token}" IdleState="{idle}"/>
)",
                         {{"token", input.token}, {"idle", input.idleState}});
  return SoapOk("<tmd:GetDigitalInputsResponse>\n" + rows + "</tmd:GetDigitalInputsResponse>");
}

// The loop only resolves and checks the entries; nothing is written until all of them have passed.
// A request without entries succeeds and changes nothing.
Answer SetDigitalInputConfigurations(OperationContext& c) {
  // All or nothing: a request naming one unknown input changes none.
  std::vector<std::pair<DigitalInputState*, std::string>> changes;
  for (const auto* entry : Children(c.request.Element(), "DigitalInputs")) {
    const char* token = entry->Attribute("token");
    const char* idle = entry->Attribute("IdleState");
    // Stays null both for an entry without a token and for an unknown token, so both get the same
    // fault.
    DigitalInputState* input = nullptr;
    for (auto& candidate : c.state.inputs)
      if (token != nullptr && candidate.token == token) input = &candidate;
    if (input == nullptr) return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown digital input token"));
    // An entry without IdleState keeps the input's present state, which then passes through the
    // same check as a requested one.
    const std::string state = idle != nullptr ? idle : input->idleState;
    if (state != "open" && state != "closed")
      return SoapFault(InvalidArgument("ter:InvalidArgVal", "Invalid digital input idle state"));
    changes.emplace_back(input, state);
  }
  // The pointers lead into c.state.inputs, which must not be resized between the two loops.
  // Changes apply in request order, so the last entry for an input wins.
  for (auto& [input, state] : changes) input->idleState = state;
  return SoapOk("<tmd:SetDigitalInputConfigurationsResponse/>");
}

// The two values offered are exactly those SetDigitalInputConfigurations accepts; change them
// together.
Answer GetDigitalInputConfigurationOptions(OperationContext& c) {
  if (!c.settings.digitalInputOptions) return SoapFault(ActionNotSupported(c.settings));
  return SoapOk(
      "<tmd:GetDigitalInputConfigurationOptionsResponse><tmd:DigitalInputOptions><tmd:IdleState>closed"
      "</tmd:IdleState><tmd:IdleState>open</tmd:IdleState></tmd:DigitalInputOptions>"
      "</tmd:GetDigitalInputConfigurationOptionsResponse>");
}

Answer GetVideoSources(OperationContext& c) {
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    rows += "<tmd:Token>" + EscapeXml(VideoSourceToken(source)) + "</tmd:Token>\n";
  return SoapOk("<tmd:GetVideoSourcesResponse>\n" + rows + "</tmd:GetVideoSourcesResponse>");
}

Answer GetAudioSources(OperationContext& c) {
  return SoapOk(TokenList("GetAudioSourcesResponse", "AudioSource_", c.settings.audioSources));
}

Answer GetAudioOutputs(OperationContext& c) {
  return SoapOk(TokenList("GetAudioOutputsResponse", "AudioOutput_", c.settings.audioOutputs));
}

// Pairs each request name with its handler. The table has static storage, so the span handed out
// by DeviceIoOperations stays valid.
constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"SetRelayOutputSettings", SetRelayOutputSettings},
    {"GetDigitalInputs", GetDigitalInputs},
    {"GetDigitalInputConfigurationOptions", GetDigitalInputConfigurationOptions},
    {"SetDigitalInputConfigurations", SetDigitalInputConfigurations},
    {"GetVideoSources", GetVideoSources},
    {"GetAudioSources", GetAudioSources},
    {"GetAudioOutputs", GetAudioOutputs},
};

}  // namespace

std::span<const OperationEntry> DeviceIoOperations() { return kOperations; }

}  // namespace tessera::camera
