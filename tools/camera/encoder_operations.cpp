// The video encoder answers of both media services: the options of the camera's encoders and the
// configuration behind each profile, which a write changes for the answers after it.
#include "encoder_operations.h"

#include <optional>
#include <utility>

#include <tinyxml2.h>

#include "xml_text.h"

namespace tessera::camera {
namespace {

// The (source, profile) pair of an encoder configuration token.
std::optional<std::pair<int, int>> EncoderOf(const CameraSettings& s, std::string_view token) {
  // Builds the token of each configured pair and compares it whole instead of parsing numbers out
  // of the request. So "VideoEncoderConfig_0_01" matches nothing, and a pair outside the
  // configured counts can't be returned.
  for (int source = 0; source < s.videoSources; ++source)
    for (int profile = 0; profile < s.profilesPerSource; ++profile)
      if (token == EncoderToken(source, profile)) return std::make_pair(source, profile);
  return std::nullopt;
}

std::optional<std::pair<int, int>> ProfileOf(const CameraSettings& s, std::string_view token) {
  for (int source = 0; source < s.videoSources; ++source)
    for (int profile = 0; profile < s.profilesPerSource; ++profile)
      if (token == ProfileToken(source, profile)) return std::make_pair(source, profile);
  return std::nullopt;
}

// The {element} placeholder names both the opening and the closing tag, so one body serves the
// list and the single answer. The bitrate, encoding interval and multicast values are fixed text
// that a write doesn't change. The {h264} slot sits between RateControl and Multicast because the
// ONVIF schema orders these elements.
constexpr std::string_view kMedia1Configuration =
    R"(<{element} token="{token}"><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>{width}</tt:Width><tt:Height>{height}</tt:Height></tt:Resolution><tt:Quality>{quality}</tt:Quality><tt:RateControl><tt:FrameRateLimit>{frameRate}</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>{h264}<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></{element}>
)";

// Here the codec details are attributes of the configuration itself. {attributes} follows the
// closing quote of the token directly, so a value that isn't empty has to bring its own leading
// space.
constexpr std::string_view kMedia2Configuration =
    R"(<tr2:Configurations token="{token}"{attributes}><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>{width}</tt:Width><tt:Height>{height}</tt:Height></tt:Resolution><tt:RateControl ConstantBitRate="false"><tt:FrameRateLimit>{frameRate}</tt:FrameRateLimit><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl><tt:Quality>{quality}</tt:Quality></tr2:Configurations>
)";

// These two sizes are also the defaults in CurrentEncoder, so an encoder nobody has written to
// reports a resolution that is on offer. Keep the two places in step.
constexpr std::string_view kResolutions =
    "<tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:ResolutionsAvailable>";

// The default frame rate of 25 in CurrentEncoder is the upper end of this range, and the only
// interval offered is the 1 fixed in kMedia1Configuration.
constexpr std::string_view kRates =
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>"
    "<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max></tt:EncodingIntervalRange>";

// Merges the fixed template with the current setting of the pair. The setting can hold text taken
// from an earlier request, so its values are escaped here before they enter the XML. An empty
// encoding means that no write has named one, and the name then comes from the profile's codec.
std::string Media1ConfigurationXml(const CameraSettings& s, const CameraState& state, int source, int profile,
                                   std::string_view element) {
  const Codec codec = ProfileCodec(s, profile);
  const EncoderSetting encoder = CurrentEncoder(s, state, source, profile);
  return FillTemplateRaw(kMedia1Configuration,
                         {{"element", std::string(element)},
                          {"token", EncoderToken(source, profile)},
                          {"encoding", encoder.encoding.empty() ? EncodingName(codec) : EscapeXml(encoder.encoding)},
                          {"width", EscapeXml(encoder.width)},
                          {"height", EscapeXml(encoder.height)},
                          {"quality", EscapeXml(encoder.quality)},
                          {"frameRate", EscapeXml(encoder.frameRate)},
                          {"h264", Media1CodecElement(codec)}});
}

std::string Media2ConfigurationXml(const CameraSettings& s, const CameraState& state, int source, int profile) {
  const Codec codec = ProfileCodec(s, profile);
  const EncoderSetting encoder = CurrentEncoder(s, state, source, profile);
  // JPEG gets no attributes, as it has neither a group of pictures nor a profile. H.264 and H.265
  // share the last branch with the Main profile.
  return FillTemplateRaw(
      kMedia2Configuration,
      {{"token", EncoderToken(source, profile)},
       {"attributes", codec == Codec::kJpeg    ? ""
                      : codec == Codec::kMpeg4 ? R"( GovLength="50" Profile="Simple")"
                                               : R"( GovLength="50" Profile="Main")"},
       {"encoding", encoder.encoding.empty() ? Media2EncodingName(codec) : EscapeXml(encoder.encoding)},
       {"width", EscapeXml(encoder.width)},
       {"height", EscapeXml(encoder.height)},
       {"quality", EscapeXml(encoder.quality)},
       {"frameRate", EscapeXml(encoder.frameRate)}});
}

// Declared ahead of its definition because SetEncoderConfiguration already calls it.
bool HasMedia1Encoder(const CameraSettings& s, int profile);

// Keeps what a write names for the configuration of its token; a token the camera does not have is a fault.
Answer SetEncoderConfiguration(OperationContext& c, bool media1, std::string_view response) {
  const tinyxml2::XMLElement* configuration = FirstChild(c.request.Element(), "Configuration");
  const char* token = configuration != nullptr ? configuration->Attribute("token") : nullptr;
  // The null check has to come first, since a string_view can't be built from a null pointer.
  const auto encoder = token != nullptr ? EncoderOf(c.settings, token) : std::nullopt;
  // Over Media1, an H.265 configuration gets the same fault as an unknown token, which agrees with
  // the Media1 read answers that leave it out.
  if (!encoder || (media1 && !HasMedia1Encoder(c.settings, encoder->second)))
    return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  // Starts from the current values so that a partial write keeps the rest. If the first write to
  // VideoEncoderConfig_0_0 names only a width of 1280, the stored setting is 1280 by 1080 with
  // quality 5 and frame rate 25.
  EncoderSetting setting = CurrentEncoder(c.settings, c.state, encoder->first, encoder->second);
  // An empty value counts as not given, so a write can replace a field but can't clear it.
  const auto take = [](std::string& field, std::string value) {
    if (!value.empty()) field = std::move(value);
  };
  take(setting.encoding, ChildText(configuration, "Encoding"));
  const tinyxml2::XMLElement* resolution = FirstChild(configuration, "Resolution");
  take(setting.width, ChildText(resolution, "Width"));
  take(setting.height, ChildText(resolution, "Height"));
  take(setting.quality, ChildText(configuration, "Quality"));
  take(setting.frameRate, ChildText(FirstChild(configuration, "RateControl"), "FrameRateLimit"));
  // EncoderOf matched the token exactly, so this key is the one CurrentEncoder looks up later. As
  // only configured tokens get this far, the map can't grow beyond one entry for each source and
  // profile pair.
  c.state.encoders[token] = std::move(setting);
  return SoapOk("<" + std::string(response) + "/>");
}

// Media1 has no name for H.265, so its profiles carry no Media1 encoder configuration.
bool HasMedia1Encoder(const CameraSettings& s, int profile) { return ProfileCodec(s, profile) != Codec::kH265; }

// The profile token is optional. One that is given must exist, but it doesn't narrow the answer:
// the same options for JPEG, H.264 and MPEG4 come back for each valid profile.
Answer Media1Options(OperationContext& c) {
  const std::string profile = ChildText(c.request.Element(), "ProfileToken");
  if (!profile.empty() && !ProfileOf(c.settings, profile))
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such profile"));
  return SoapOk(
      "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
      "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>"
      "<tt:JPEG>" +
      std::string(kResolutions) + std::string(kRates) +
      "</tt:JPEG>"
      "<tt:H264>" +
      std::string(kResolutions) + "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>250</tt:Max></tt:GovLengthRange>" +
      std::string(kRates) +
      "<tt:H264ProfilesSupported>Baseline</tt:H264ProfilesSupported>"
      "<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"
      "<tt:MPEG4>" +
      std::string(kResolutions) + "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>250</tt:Max></tt:GovLengthRange>" +
      std::string(kRates) +
      "<tt:Mpeg4ProfilesSupported>SP</tt:Mpeg4ProfilesSupported></tt:MPEG4>"
      "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>");
}

// Profiles using H.265 are skipped, so a camera with no other codec answers with an empty list and
// not with a fault.
Answer Media1Configurations(OperationContext& c) {
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    for (int profile = 0; profile < c.settings.profilesPerSource; ++profile)
      if (HasMedia1Encoder(c.settings, profile))
        rows += Media1ConfigurationXml(c.settings, c.state, source, profile, "trt:Configurations");
  return SoapOk("<trt:GetVideoEncoderConfigurationsResponse>\n" + rows + "</trt:GetVideoEncoderConfigurationsResponse>");
}

// A request with an empty token ends in the fault too, because EncoderToken never yields an empty
// string.
Answer Media1Configuration(OperationContext& c) {
  const auto encoder = EncoderOf(c.settings, ChildText(c.request.Element(), "ConfigurationToken"));
  if (!encoder || !HasMedia1Encoder(c.settings, encoder->second))
    return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  return SoapOk("<trt:GetVideoEncoderConfigurationResponse>" +
                Media1ConfigurationXml(c.settings, c.state, encoder->first, encoder->second, "trt:Configuration") +
                "</trt:GetVideoEncoderConfigurationResponse>");
}

// Writes one Options row per codec from a fixed list, whichever codecs the profiles use.
Answer Media2Options(OperationContext& c) {
  std::string rows;
  for (const Codec codec : {Codec::kH264, Codec::kH265, Codec::kJpeg, Codec::kMpeg4}) {
    // Appended right after the closing quote of FrameRatesSupported, hence the leading space in
    // the values that aren't empty.
    const char* gov = codec == Codec::kJpeg    ? ""
                      : codec == Codec::kMpeg4 ? " GovLengthRange=\"1 250\" ProfilesSupported=\"Simple\""
                                               : " GovLengthRange=\"1 250\" ProfilesSupported=\"Main\"";
    rows += "<tr2:Options FrameRatesSupported=\"25 12.5 5\"" + std::string(gov) + "><tt:Encoding>" +
            Media2EncodingName(codec) +
            "</tt:Encoding><tt:QualityRange><tt:Min>0</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>" +
            std::string(kResolutions) +
            "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>16384</tt:Max></tt:BitrateRange></tr2:Options>\n";
  }
  return SoapOk("<tr2:GetVideoEncoderConfigurationOptionsResponse>\n" + rows +
                "</tr2:GetVideoEncoderConfigurationOptionsResponse>");
}

// An empty token asks for all configurations, a given one for its match alone. H.265 profiles are
// included, unlike in the Media1 list.
Answer Media2Configurations(OperationContext& c) {
  const std::string token = ChildText(c.request.Element(), "ConfigurationToken");
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    for (int profile = 0; profile < c.settings.profilesPerSource; ++profile)
      if (token.empty() || token == EncoderToken(source, profile))
        rows += Media2ConfigurationXml(c.settings, c.state, source, profile);
  // Only a named token that matched nothing is a fault; an unfiltered list may be empty.
  if (!token.empty() && rows.empty()) return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  return SoapOk("<tr2:GetVideoEncoderConfigurationsResponse>\n" + rows + "</tr2:GetVideoEncoderConfigurationsResponse>");
}

}  // namespace

// Source 0 and profile 1 give "VideoEncoderConfig_0_1". The underscore between the numbers keeps
// pairs such as 1, 11 and 11, 1 apart. EncoderOf and the keys of state.encoders depend on this
// format.
std::string EncoderToken(int source, int profile) {
  return "VideoEncoderConfig_" + std::to_string(source) + "_" + std::to_string(profile);
}

// A stored write wins over the defaults, which are 1920 by 1080 for profile 0 and 640 by 360 for
// the others. The default encoding is empty so that each service can fill in its own name for the
// codec. The result is a copy, so changing it has no effect until it is stored in state.encoders.
EncoderSetting CurrentEncoder(const CameraSettings& settings, const CameraState& state, int source, int profile) {
  if (const auto it = state.encoders.find(EncoderToken(source, profile)); it != state.encoders.end()) return it->second;
  const bool main = profile == 0;
  return {"", main ? "1920" : "640", main ? "1080" : "360", "5", "25"};
}

// Finds the pair behind the profile token and leaves the XML of the profile to the caller's
// function, which runs only for a profile that exists.
Answer Media1Profile(OperationContext& c,
                     std::string (*profileXml)(const CameraSettings&, const CameraState&, int, int)) {
  const auto profile = ProfileOf(c.settings, ChildText(c.request.Element(), "ProfileToken"));
  if (!profile) return SoapFault(InvalidArgument("ter:NoProfile", "No such profile"));
  return SoapOk("<trt:GetProfileResponse>" + profileXml(c.settings, c.state, profile->first, profile->second) +
                "</trt:GetProfileResponse>");
}

// These wrappers make the handlers of the unnamed namespace callable from other source files.
Answer Media1EncoderOptions(OperationContext& c) { return Media1Options(c); }
Answer Media1EncoderConfigurations(OperationContext& c) { return Media1Configurations(c); }
Answer Media1EncoderConfiguration(OperationContext& c) { return Media1Configuration(c); }
Answer Media2EncoderOptions(OperationContext& c) { return Media2Options(c); }
Answer Media2EncoderConfigurations(OperationContext& c) { return Media2Configurations(c); }
Answer Media1SetEncoderConfiguration(OperationContext& c) {
  return SetEncoderConfiguration(c, true, "trt:SetVideoEncoderConfigurationResponse");
}
// Stores into the same map as the Media1 write, so a change made through one service shows in the
// answers of both. The false flag lets H.265 configurations through.
Answer Media2SetEncoderConfiguration(OperationContext& c) {
  return SetEncoderConfiguration(c, false, "tr2:SetVideoEncoderConfigurationResponse");
}

}  // namespace tessera::camera
