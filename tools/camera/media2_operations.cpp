// The Media2 service: profiles with their configuration sets, and stream addresses.
#include "audio_operations.h"
#include "encoder_operations.h"
#include "metadata_operations.h"
#include "analytics_operations.h"
#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// {source} fills both the token and the name, so the two agree. Media1's kVideoSourceConfiguration
// builds the same token, so a client reading both services sees one configuration; change the two
// together. The bounds are fixed and don't follow the encoder's resolution.
constexpr std::string_view kVideoSource = R"(<tr2:VideoSource token="VideoSourceConfig_{source}"><tt:Name>VideoSourceConfig_{source}</tt:Name><tt:UseCount>{useCount}</tt:UseCount><tt:SourceToken>{sourceToken}</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/></tr2:VideoSource>
)";

constexpr std::string_view kAudioSource = R"(<tr2:AudioSource token="AudioSourceConfig_0"><tt:Name>AudioSourceConfig_0</tt:Name><tt:UseCount>{useCount}</tt:UseCount><tt:SourceToken>AudioSource_0</tt:SourceToken></tr2:AudioSource>
)";

// {profileAttributes} stands right after the closing quote of the token, so its value must be
// empty or begin with a space of its own. {token} fills the attribute and the name alike.
constexpr std::string_view kVideoEncoder =
    R"(<tr2:VideoEncoder token="{token}"{profileAttributes}><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>{width}</tt:Width><tt:Height>{height}</tt:Height></tt:Resolution><tt:RateControl ConstantBitRate="false"><tt:FrameRateLimit>{frameRate}</tt:FrameRateLimit><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl><tt:Quality>{quality}</tt:Quality></tr2:VideoEncoder>
)";

// Output and decoder share one literal without placeholders, so a profile gets both or neither.
constexpr std::string_view kAudioOutput = R"(<tr2:AudioOutput token="AudioOutputConfig_0"><tt:Name>AudioOutputConfig_0</tt:Name><tt:UseCount>1</tt:UseCount><tt:OutputToken>AudioOutput_0</tt:OutputToken><tt:OutputLevel>50</tt:OutputLevel></tr2:AudioOutput>
<tr2:AudioDecoder token="AudioDecoderConfig_0"><tt:Name>AudioDecoderConfig_0</tt:Name><tt:UseCount>1</tt:UseCount></tr2:AudioDecoder>
)";

// {configurations} takes finished elements, so this template is filled with FillTemplateRaw, and
// the caller escapes the plain text values itself.
constexpr std::string_view kProfile = R"(<tr2:Profiles token="{token}" fixed="true">
<tr2:Name>{name}</tr2:Name>
<tr2:Configurations>
{configurations}</tr2:Configurations>
</tr2:Profiles>
)";

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tr2:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kMedia2) +
                "</tr2:GetServiceCapabilitiesResponse>");
}

// Joins the configuration fragments in order and wraps them in one profile element. The indices
// count from 0 and are not checked here; GetProfiles keeps them within the settings.
std::string ProfileXml(const CameraSettings& s, const CameraState& state, int source, int profile) {
  // All profiles of a source point at its one source configuration, so the use count is the number
  // of profiles per source: with 3 profiles, each of them shows 3.
  std::string configurations = FillTemplate(kVideoSource, {{"source", std::to_string(source)},
                                                           {"useCount", std::to_string(s.profilesPerSource)},
                                                           {"sourceToken", VideoSourceToken(source)}});
  // The audio template names only AudioSource_0, and only the first video source carries it. With
  // two video sources, the profiles of source 1 have no audio source.
  if (source == 0 && s.audioSources > 0)
    configurations += FillTemplate(kAudioSource, {{"useCount", std::to_string(s.profilesPerSource)}});
  const Codec codec = ProfileCodec(s, profile);
  const EncoderSetting encoder = CurrentEncoder(s, state, source, profile);
  // The attributes follow the codec from the settings, not encoder.encoding. JPEG has neither
  // attribute, MPEG-4 gets Simple, and H.264 and H.265 share Main. The leading space separates
  // them from the token attribute.
  const char* attributes = codec == Codec::kJpeg    ? ""
                           : codec == Codec::kMpeg4 ? R"( GovLength="50" Profile="Simple")"
                                                    : R"( GovLength="50" Profile="Main")";
  // An encoder setting without an encoding name falls back to the Media2 name of the profile's
  // codec.
  configurations += FillTemplateRaw(
      kVideoEncoder, {{"token", EncoderToken(source, profile)},
                      {"profileAttributes", attributes},
                      {"encoding", encoder.encoding.empty() ? Media2EncodingName(codec) : EscapeXml(encoder.encoding)},
                      {"width", EscapeXml(encoder.width)},
                      {"height", EscapeXml(encoder.height)},
                      {"quality", EscapeXml(encoder.quality)},
                      {"frameRate", EscapeXml(encoder.frameRate)}});
  configurations += ProfileAudioEncoderXml(s, state, ProfileToken(source, profile), "tr2:AudioEncoder", true);
  configurations += ProfileMetadataXml(state, ProfileToken(source, profile), "tr2:Metadata");
  if (source == 0 && s.audioOutputs > 0) configurations += std::string(kAudioOutput);
  return FillTemplateRaw(kProfile,
                         {{"token", EscapeXml(ProfileToken(source, profile))},
                          {"name", EscapeXml("Profile " + std::to_string(source) + "." + std::to_string(profile))},
                          {"configurations", configurations}});
}

// Token is optional. With 2 sources of 3 profiles, a request without it lists 6 profiles, and one
// with a known token lists 1. The check comes before the loops so that an unknown token gets a
// fault and not an empty list.
Answer GetProfiles(OperationContext& c) {
  const std::string wanted = ChildText(c.request.Element(), "Token");
  if (!wanted.empty() && !IsProfileToken(c.settings, wanted))
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such profile"));
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    for (int profile = 0; profile < c.settings.profilesPerSource; ++profile)
      if (wanted.empty() || wanted == ProfileToken(source, profile))
        rows += ProfileXml(c.settings, c.state, source, profile);
  return SoapOk("<tr2:GetProfilesResponse>\n" + rows + "</tr2:GetProfilesResponse>");
}

Answer GetStreamUri(OperationContext& c) {
  const std::string token = ChildText(c.request.Element(), "ProfileToken");
  if (!IsProfileToken(c.settings, token)) return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such profile"));
  const std::string protocol = ChildText(c.request.Element(), "Protocol");
  // The comparison is exact: only RtspOverHttp selects the HTTP scheme, and any other value, a
  // missing one included, gets an RTSP address.
  const UriScheme scheme = protocol == "RtspOverHttp" ? UriScheme::kHttp : UriScheme::kRtsp;
  return SoapOk("<tr2:GetStreamUriResponse><tr2:Uri>" + EscapeXml(StreamUri(c.settings, token, scheme)) +
                "</tr2:Uri></tr2:GetStreamUriResponse>");
}

// Maps each operation name to its handler. Handlers defined in this file may share names with
// those of the Media1 service because both sets live in unnamed namespaces.
constexpr OperationEntry kOperations[] = {
    {"GetAnalyticsConfigurations", GetAnalyticsConfigurations},
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetProfiles", GetProfiles},
    {"GetVideoEncoderConfigurationOptions", Media2EncoderOptions},
    {"GetVideoEncoderConfigurations", Media2EncoderConfigurations},
    {"SetVideoEncoderConfiguration", Media2SetEncoderConfiguration},
    {"GetMetadataConfigurations", Media2MetadataConfigurations},
    {"SetMetadataConfiguration", Media2SetMetadataConfiguration},
    {"AddConfiguration", Media2AddConfiguration},
    {"GetAudioSourceConfigurations", Media2AudioSourceConfigurations},
    {"GetAudioEncoderConfigurations", Media2AudioEncoderConfigurations},
    {"GetAudioEncoderConfigurationOptions", Media2AudioEncoderConfigurationOptions},
    {"SetAudioEncoderConfiguration", Media2SetAudioEncoderConfiguration},
    {"GetAudioDecoderConfigurationOptions", Media2AudioDecoderConfigurationOptions},
    {"GetAudioDecoderConfigurations", Media2AudioDecoderConfigurations},
    {"GetStreamUri", GetStreamUri},
};

}  // namespace

// The table is a constant with static lifetime, so the span stays valid as long as the program
// runs.
std::span<const OperationEntry> Media2Operations() { return kOperations; }

}  // namespace tessera::camera
