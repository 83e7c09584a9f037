/*
 * Answers the audio source, encoder and decoder requests of both media services from the camera's
 * settings plus two maps in its state. One map links a profile to its encoder token, and the other
 * holds the encoding a client has written for an encoder. The Media1 and Media2 handlers are thin
 * wrappers around shared helpers, which take the outer element name and a flag for the service's
 * wording. Because both services read the same maps, a write through one shows up in the other's
 * lists, translated into that service's encoding names.
 */
#include "audio_operations.h"

#include <tinyxml2.h>

#include "xml_text.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kSourceToken = "AudioSourceConfig_0";

// The token inside the text repeats kSourceToken, which incoming requests are compared with. The
// two must be changed together, or clients would be handed a token that is then refused.
constexpr std::string_view kAudioSource =
    R"(<{element} token="AudioSourceConfig_0"><tt:Name>AudioSourceConfig_0</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>AudioSource_0</tt:SourceToken></{element}>
)";

constexpr std::string_view kMulticast =
    R"(<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>)";

// Media1 order: bitrate and sample rate come before the multicast block, and a session timeout
// closes the entry. The Media2 template below puts multicast first and has no timeout, so the two
// cannot be merged by swapping the outer element.
constexpr std::string_view kEncoder1 =
    R"(<{element} token="{token}"><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding><tt:Bitrate>{bitrate}</tt:Bitrate><tt:SampleRate>{sampleRate}</tt:SampleRate>{multicast}<tt:SessionTimeout>PT60S</tt:SessionTimeout></{element}>
)";

constexpr std::string_view kEncoder2 =
    R"(<{element} token="{token}"><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding>{multicast}<tt:Bitrate>{bitrate}</tt:Bitrate><tt:SampleRate>{sampleRate}</tt:SampleRate></{element}>
)";

constexpr const char* kDecoder1 =
    R"(<trt:Configurations token="AudioDecoderConfig_0"><tt:Name>AudioDecoderConfig_0</tt:Name><tt:UseCount>1</tt:UseCount></trt:Configurations>)";
constexpr const char* kDecoder2 =
    R"(<tr2:Configurations token="AudioDecoderConfig_0"><tt:Name>AudioDecoderConfig_0</tt:Name><tt:UseCount>1</tt:UseCount></tr2:Configurations>)";

// Media1 knows three encodings; the Media2 names map onto them.
std::string Media1Encoding(const std::string& text) {
  if (text == "PCMU" || text == "G711-0" || text == "audio/PCMU" || text == "audio/G711-0" || text == "G711")
    return "G711";
  if (text == "MP4A-LATM" || text == "MPEG4-GENERIC" || text == "AAC") return "AAC";
  return text == "G726" ? "G726" : EscapeXml(text);
}

// A Media1 write names the encoding in Media1's words; Media2 lists it under its own name.
std::string Media2Encoding(const std::string& text) {
  if (text == "G711") return "PCMU";
  if (text == "AAC") return "MP4A-LATM";
  return text;
}

// The pointer refers to an element of the settings' own list, so it is valid only while that list
// is left unchanged. A token that matches nothing gives null, and callers use that as their test
// for an unknown configuration.
const AudioEncoderOffer* FindOffer(const CameraSettings& s, std::string_view token) {
  for (const AudioEncoderOffer& offer : s.audioEncoders)
    if (offer.token == token) return &offer;
  return nullptr;
}

std::string EncoderXml(const CameraState& state, const AudioEncoderOffer& offer, std::string_view element,
                       bool media2) {
  // An encoding written by a client takes precedence over the offered one; bitrate and sample rate
  // always come from the offer. After a Media1 write of "AAC", Media1 lists "AAC" and Media2 lists
  // "MP4A-LATM" for the same encoder.
  const auto written = state.audioEncodings.find(offer.token);
  const std::string encoding = written != state.audioEncodings.end() ? written->second : offer.encoding;
  return FillTemplateRaw(media2 ? kEncoder2 : kEncoder1,
                         {{"element", std::string(element)},
                          {"token", EscapeXml(offer.token)},
                          {"encoding", media2 ? EscapeXml(Media2Encoding(encoding)) : Media1Encoding(encoding)},
                          {"bitrate", std::to_string(offer.bitrate)},
                          {"sampleRate", std::to_string(offer.sampleRate)},
                          {"multicast", offer.multicast ? std::string(kMulticast) : std::string()}});
}

// An empty list yields no text at all, not an empty wrapper element. The values 32 and 64 give one
// wrapper holding two items, in that order.
std::string Items(std::string_view element, const std::vector<int>& values) {
  if (values.empty()) return {};
  std::string items;
  for (const int v : values) items += "<tt:Items>" + std::to_string(v) + "</tt:Items>";
  return "<tt:" + std::string(element) + ">" + items + "</tt:" + std::string(element) + ">";
}

// Media1 gets its own encoding name through the mapping, while Media2 gets the name from the
// settings with no mapping, only escaped.
std::string OptionXml(const AudioOptionOffer& option, bool media2) {
  return "<tt:Encoding>" + (media2 ? EscapeXml(option.encoding) : Media1Encoding(option.encoding)) + "</tt:Encoding>" +
         Items("BitrateList", option.bitrates) + Items("SampleRateList", option.sampleRates);
}

bool HasAudioSource(const CameraSettings& s) { return s.audioSources > 0; }

Answer NoProfile() { return SoapFault(InvalidArgument("ter:NoProfile", "No such profile")); }
Answer NoConfig() { return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration")); }

std::string AudioSourceList(const CameraSettings& s, std::string_view element) {
  return HasAudioSource(s) ? FillTemplateRaw(kAudioSource, {{"element", std::string(element)}}) : std::string();
}

// Lists every encoder of the settings, whichever profile it may be linked to. The state is passed
// along only so that written encodings show.
std::string EncoderList(const CameraSettings& s, const CameraState& state, std::string_view element, bool media2) {
  std::string rows;
  for (const AudioEncoderOffer& offer : s.audioEncoders) rows += EncoderXml(state, offer, element, media2);
  return rows;
}

Answer AddEncoder(OperationContext& c, const std::string& profile, const std::string& token,
                  std::string_view response) {
  // The profile is checked before the token, so a request with both unknown reports the missing
  // profile. Nothing is stored until both have passed.
  if (!IsProfileToken(c.settings, profile)) return NoProfile();
  if (FindOffer(c.settings, token) == nullptr) return NoConfig();
  // A profile holds one encoder at most: adding a second replaces the first.
  // ProfileAudioEncoderXml reads this link back.
  c.state.profileAudioEncoders[profile] = token;
  return SoapOk("<" + std::string(response) + "/>");
}

Answer SetEncoder(OperationContext& c, std::string_view response) {
  const tinyxml2::XMLElement* configuration = FirstChild(c.request.Element(), "Configuration");
  const char* token = configuration != nullptr ? configuration->Attribute("token") : nullptr;
  // The null test comes first and short-circuits, so FindOffer is never given a null token.
  if (token == nullptr || FindOffer(c.settings, token) == nullptr) return NoConfig();
  const std::string encoding = ChildText(configuration, "Encoding");
  if (encoding.empty()) return SoapFault(InvalidArgument("ter:ConfigModify", "No encoding"));
  // The text is stored as it was sent and translated only when listed, so either service's names
  // can be written. The key is the encoder's token and not a profile, so every profile linked to
  // this encoder sees the change. Other values in the request, such as the bitrate, are not read.
  c.state.audioEncodings[token] = encoding;
  return SoapOk("<" + std::string(response) + "/>");
}

}  // namespace

// Gives the encoder part of one profile's description, or empty text when no encoder has been
// linked to it. The second null check covers a linked token that the settings do not offer.
std::string ProfileAudioEncoderXml(const CameraSettings& settings, const CameraState& state,
                                   std::string_view profileToken, std::string_view element, bool media2) {
  const auto it = state.profileAudioEncoders.find(std::string(profileToken));
  if (it == state.profileAudioEncoders.end()) return {};
  const AudioEncoderOffer* offer = FindOffer(settings, it->second);
  return offer != nullptr ? EncoderXml(state, *offer, element, media2) : std::string();
}

Answer Media1CompatibleAudioSourceConfigurations(OperationContext& c) {
  if (!IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken"))) return NoProfile();
  return SoapOk("<trt:GetCompatibleAudioSourceConfigurationsResponse>" +
                AudioSourceList(c.settings, "trt:Configurations") +
                "</trt:GetCompatibleAudioSourceConfigurationsResponse>");
}

Answer Media1AddAudioSourceConfiguration(OperationContext& c) {
  if (!IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken"))) return NoProfile();
  // A camera without an audio source refuses even the right token. On success nothing is recorded:
  // the answer only confirms the request, and the state stays as it was.
  if (!HasAudioSource(c.settings) || ChildText(c.request.Element(), "ConfigurationToken") != kSourceToken)
    return NoConfig();
  return SoapOk("<trt:AddAudioSourceConfigurationResponse/>");
}

Answer Media1CompatibleAudioEncoderConfigurations(OperationContext& c) {
  if (!IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken"))) return NoProfile();
  return SoapOk("<trt:GetCompatibleAudioEncoderConfigurationsResponse>" +
                EncoderList(c.settings, c.state, "trt:Configurations", false) +
                "</trt:GetCompatibleAudioEncoderConfigurationsResponse>");
}

Answer Media1AddAudioEncoderConfiguration(OperationContext& c) {
  return AddEncoder(c, ChildText(c.request.Element(), "ProfileToken"),
                    ChildText(c.request.Element(), "ConfigurationToken"), "trt:AddAudioEncoderConfigurationResponse");
}

// Media1 nests one tt:Options per offered encoding inside a single trt:Options, which is there
// even when the camera offers none. No token or profile from the request is looked at.
Answer Media1AudioEncoderConfigurationOptions(OperationContext& c) {
  std::string options;
  for (const AudioOptionOffer& option : c.settings.audioEncoderOptions)
    options += "<tt:Options>" + OptionXml(option, false) + "</tt:Options>";
  return SoapOk("<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>" + options +
                "</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse>");
}

Answer Media1SetAudioEncoderConfiguration(OperationContext& c) {
  return SetEncoder(c, "trt:SetAudioEncoderConfigurationResponse");
}

Answer Media2AudioSourceConfigurations(OperationContext& c) {
  const std::string profile = ChildText(c.request.Element(), "ProfileToken");
  // The profile is optional here, unlike in the Media1 queries for compatible configurations. If
  // given it must exist, but it does not narrow the list: the answer is the same with or without
  // it.
  if (!profile.empty() && !IsProfileToken(c.settings, profile)) return NoProfile();
  return SoapOk("<tr2:GetAudioSourceConfigurationsResponse>" + AudioSourceList(c.settings, "tr2:Configurations") +
                "</tr2:GetAudioSourceConfigurationsResponse>");
}

Answer Media2AudioEncoderConfigurations(OperationContext& c) {
  const std::string profile = ChildText(c.request.Element(), "ProfileToken");
  if (!profile.empty() && !IsProfileToken(c.settings, profile)) return NoProfile();
  return SoapOk("<tr2:GetAudioEncoderConfigurationsResponse>" +
                EncoderList(c.settings, c.state, "tr2:Configurations", true) +
                "</tr2:GetAudioEncoderConfigurationsResponse>");
}

Answer Media2AudioEncoderConfigurationOptions(OperationContext& c) {
  std::string options;
  // Media2 repeats its options element for each encoding with no wrapper around them, so a camera
  // offering none gives an empty response.
  for (const AudioOptionOffer& option : c.settings.audioEncoderOptions)
    options += "<tr2:Options>" + OptionXml(option, true) + "</tr2:Options>";
  return SoapOk("<tr2:GetAudioEncoderConfigurationOptionsResponse>" + options +
                "</tr2:GetAudioEncoderConfigurationOptionsResponse>");
}

Answer Media2SetAudioEncoderConfiguration(OperationContext& c) {
  return SetEncoder(c, "tr2:SetAudioEncoderConfigurationResponse");
}

Answer Media1AudioDecoderConfigurationOptions(OperationContext& c) {
  std::string rates;
  for (const int rate : c.settings.decoderSampleRates) rates += "<tt:Items>" + std::to_string(rate) + "</tt:Items>";
  // With an audio output, G711 is offered at the fixed bitrate 64 together with the sample rates
  // from the settings. Without one, an empty options element is still sent. The second branch is
  // made a std::string explicitly to match the type of the first.
  const std::string options =
      c.settings.audioOutputs > 0
          ? "<trt:Options><tt:G711DecOptions><tt:Bitrate><tt:Items>64</tt:Items></tt:Bitrate><tt:SampleRateRange>" +
                rates + "</tt:SampleRateRange></tt:G711DecOptions></trt:Options>"
          : std::string("<trt:Options/>");
  return SoapOk("<trt:GetAudioDecoderConfigurationOptionsResponse>" + options +
                "</trt:GetAudioDecoderConfigurationOptionsResponse>");
}

Answer Media1AudioDecoderConfigurations(OperationContext& c) {
  return SoapOk("<trt:GetAudioDecoderConfigurationsResponse>" +
                std::string(c.settings.audioOutputs > 0 ? kDecoder1 : "") +
                "</trt:GetAudioDecoderConfigurationsResponse>");
}

// The bitrate and sample rate are fixed text here, and decoderSampleRates is not consulted, unlike
// in the Media1 answer. Without an audio output the response has no options element at all.
Answer Media2AudioDecoderConfigurationOptions(OperationContext& c) {
  const std::string options =
      c.settings.audioOutputs > 0
          ? "<tr2:Options><tt:Encoding>PCMU</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items></tt:BitrateList>"
            "<tt:SampleRateList><tt:Items>8</tt:Items></tt:SampleRateList></tr2:Options>"
          : "";
  return SoapOk("<tr2:GetAudioDecoderConfigurationOptionsResponse>" + options +
                "</tr2:GetAudioDecoderConfigurationOptionsResponse>");
}

Answer Media2AudioDecoderConfigurations(OperationContext& c) {
  return SoapOk("<tr2:GetAudioDecoderConfigurationsResponse>" +
                std::string(c.settings.audioOutputs > 0 ? kDecoder2 : "") +
                "</tr2:GetAudioDecoderConfigurationsResponse>");
}

// The return value tells whether the type is an audio type handled here, not whether the request
// succeeded: a fault also returns true. For other types answer is left untouched, so the caller
// can go on to handle them itself.
bool Media2AddAudioConfiguration(OperationContext& c, const std::string& profile, const std::string& type,
                                 const std::string& token, Answer& answer) {
  if (type == "AudioSource") {
    // The conditions are tried in order: an unknown profile first, then a missing source or a
    // wrong token. As in the Media1 operation, success stores nothing.
    answer = !IsProfileToken(c.settings, profile)                  ? NoProfile()
             : HasAudioSource(c.settings) && token == kSourceToken ? SoapOk("<tr2:AddConfigurationResponse/>")
                                                                   : NoConfig();
    return true;
  }
  if (type == "AudioEncoder") {
    answer = AddEncoder(c, profile, token, "tr2:AddConfigurationResponse");
    return true;
  }
  return false;
}

}  // namespace tessera::camera
