// The media service (Media1): sources, profiles and stream addresses.
#include "audio_operations.h"
#include "encoder_operations.h"
#include "metadata_operations.h"
#include "analytics_operations.h"
#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// Resolution and frame rate are constants of the source and don't change with the encoder settings
// of its profiles.
constexpr std::string_view kVideoSource = R"(<trt:VideoSources token="{token}"><tt:Framerate>25</tt:Framerate><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>
)";

// Carries the same token and bounds as the Media2 video source, under the Media1 element name.
constexpr std::string_view kVideoSourceConfiguration = R"(<tt:VideoSourceConfiguration token="VideoSourceConfig_{source}"><tt:Name>VideoSourceConfig_{source}</tt:Name><tt:UseCount>{useCount}</tt:UseCount><tt:SourceToken>{sourceToken}</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/></tt:VideoSourceConfiguration>
)";

constexpr std::string_view kAudioSourceConfiguration = R"(<tt:AudioSourceConfiguration token="AudioSourceConfig_0"><tt:Name>AudioSourceConfig_0</tt:Name><tt:UseCount>{useCount}</tt:UseCount><tt:SourceToken>AudioSource_0</tt:SourceToken></tt:AudioSourceConfiguration>
)";

// {h264} takes a whole element and not a text value, which is why the template is filled raw. The
// schema fixes the order of the children: Quality stands before RateControl here but after it in
// the Media2 template, so the two can't be merged by renaming the outer element.
constexpr std::string_view kVideoEncoderConfiguration =
    R"(<tt:VideoEncoderConfiguration token="{token}"><tt:Name>{token}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>{width}</tt:Width><tt:Height>{height}</tt:Height></tt:Resolution><tt:Quality>{quality}</tt:Quality><tt:RateControl><tt:FrameRateLimit>{frameRate}</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>{h264}<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>
)";

// Media1 profiles have no direct place for an audio output, so it is wrapped in the Extension
// element, which the schema puts last in a profile.
constexpr std::string_view kAudioOutputConfiguration = R"(<tt:Extension><tt:AudioOutputConfiguration token="AudioOutputConfig_0"><tt:Name>AudioOutputConfig_0</tt:Name><tt:UseCount>1</tt:UseCount><tt:OutputToken>AudioOutput_0</tt:OutputToken><tt:OutputLevel>50</tt:OutputLevel></tt:AudioOutputConfiguration></tt:Extension>
)";

// {element} fills both the opening and the closing tag, so one template serves the list and the
// single profile.
constexpr std::string_view kProfile = R"(<{element} token="{token}" fixed="true">
<tt:Name>{name}</tt:Name>
{configurations}</{element}>
)";

constexpr std::string_view kGetStreamUri = R"(<trt:GetStreamUriResponse>
<trt:MediaUri><tt:Uri>{uri}</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>
</trt:GetStreamUriResponse>)";

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<trt:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kMedia) +
                "</trt:GetServiceCapabilitiesResponse>");
}

// The tokens come from VideoSourceToken, as do the SourceToken values in the profiles, so a client
// can match a profile to its source.
Answer GetVideoSources(OperationContext& c) {
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    rows += FillTemplate(kVideoSource, {{"token", VideoSourceToken(source)}});
  return SoapOk("<trt:GetVideoSourcesResponse>\n" + rows + "</trt:GetVideoSourcesResponse>");
}

// Lists AudioSource_0 up to audioSources - 1. The profiles refer to AudioSource_0 alone, so with 2
// sources the second is listed but used by no profile. With 0 the response is empty and not a
// fault.
Answer GetAudioSources(OperationContext& c) {
  std::string rows;
  for (int i = 0; i < c.settings.audioSources; ++i)
    rows += "<trt:AudioSources token=\"AudioSource_" + std::to_string(i) +
            "\"><tt:Channels>1</tt:Channels></trt:AudioSources>\n";
  return SoapOk("<trt:GetAudioSourcesResponse>\n" + rows + "</trt:GetAudioSourcesResponse>");
}

// Numbers the outputs from 0. The first token, AudioOutput_0, must stay equal to the OutputToken
// in kAudioOutputConfiguration.
Answer GetAudioOutputs(OperationContext& c) {
  std::string rows;
  for (int i = 0; i < c.settings.audioOutputs; ++i)
    rows += "<trt:AudioOutputs token=\"AudioOutput_" + std::to_string(i) + "\"/>\n";
  return SoapOk("<trt:GetAudioOutputsResponse>\n" + rows + "</trt:GetAudioOutputsResponse>");
}

// One profile as the element (trt:Profiles in the list, trt:Profile alone) with its configurations.
std::string ProfileXml(const CameraSettings& s, const CameraState& state, int source, int profile,
                       std::string_view element) {
  // This token is also the key by which the audio encoder and metadata parts below are looked up
  // for the profile.
  const std::string token = ProfileToken(source, profile);
  // The source configuration is shared by all profiles of the source, so its use count is
  // profilesPerSource, the same number Media2 reports.
  std::string configurations =
      FillTemplate(kVideoSourceConfiguration, {{"source", std::to_string(source)},
                                               {"useCount", std::to_string(s.profilesPerSource)},
                                               {"sourceToken", VideoSourceToken(source)}});
  // Only profiles of the first video source have audio, since the template is tied to
  // AudioSource_0.
  if (source == 0 && s.audioSources > 0)
    configurations += FillTemplate(kAudioSourceConfiguration, {{"useCount", std::to_string(s.profilesPerSource)}});
  const Codec codec = ProfileCodec(s, profile);
  // Media1 has no name for H.265: cameras leave such profiles without an encoder configuration here
  // and describe them only over Media2.
  if (codec != Codec::kH265) {
    // The setting is read through the same CurrentEncoder call as in Media2, so both services
    // describe the same encoder for a given source and profile.
    const EncoderSetting encoder = CurrentEncoder(s, state, source, profile);
    // An empty encoding name falls back to the Media1 name of the codec. The text values are
    // escaped one by one because the raw fill is needed for the codec element, which goes in as
    // markup.
    configurations +=
        FillTemplateRaw(kVideoEncoderConfiguration,
                        {{"token", EncoderToken(source, profile)},
                         {"encoding", encoder.encoding.empty() ? EncodingName(codec) : EscapeXml(encoder.encoding)},
                         {"width", EscapeXml(encoder.width)},
                         {"height", EscapeXml(encoder.height)},
                         {"quality", EscapeXml(encoder.quality)},
                         {"frameRate", EscapeXml(encoder.frameRate)},
                         {"h264", Media1CodecElement(codec)}});
  }
  configurations += ProfileAudioEncoderXml(s, state, token, "tt:AudioEncoderConfiguration", false);
  // Yields nothing until the metadata configuration has been added to this profile, so the
  // profile's content can change between two requests.
  configurations += ProfileMetadataXml(state, token, "tt:MetadataConfiguration");
  // Must stay the last fragment, because it opens the Extension element that ends a profile.
  if (source == 0 && s.audioOutputs > 0) configurations += std::string(kAudioOutputConfiguration);
  // The name is made from the two indices: source 0 and profile 1 give "Profile 0.1".
  return FillTemplateRaw(kProfile, {{"element", std::string(element)},
                                    {"token", EscapeXml(token)},
                                    {"name", EscapeXml("Profile " + std::to_string(source) + "." +
                                                       std::to_string(profile))},
                                    {"configurations", configurations}});
}

// Fixes the element name, so that the function has the four parameters with which GetProfile
// passes it on; ProfileXml itself takes five.
std::string SingleProfileXml(const CameraSettings& s, const CameraState& state, int source, int profile) {
  return ProfileXml(s, state, source, profile, "trt:Profile");
}

// Unlike its Media2 counterpart, this reads nothing from the request and lists all profiles, those
// of source 0 first.
Answer GetProfiles(OperationContext& c) {
  const CameraSettings& s = c.settings;
  std::string rows;
  for (int source = 0; source < s.videoSources; ++source) {
    for (int profile = 0; profile < s.profilesPerSource; ++profile)
      rows += ProfileXml(s, c.state, source, profile, "trt:Profiles");
  }
  return SoapOk("<trt:GetProfilesResponse>\n" + rows + "</trt:GetProfilesResponse>");
}

// Media1Profile gets the function that renders a profile as an argument, so the XML of a single
// profile is built by the same code as the list.
Answer GetProfile(OperationContext& c) { return Media1Profile(c, SingleProfileXml); }

// Checks the profile token before anything else, so an unknown profile gets a fault whatever
// transport the request names.
Answer GetStreamUri(OperationContext& c) {
  const std::string token = ChildText(c.request.Element(), "ProfileToken");
  if (!IsProfileToken(c.settings, token)) return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such profile"));
  // Media1 nests the protocol in StreamSetup and Transport, where Media2 has it directly in the
  // request.
  const std::string protocol = ChildText(FirstChild(FirstChild(c.request.Element(), "StreamSetup"), "Transport"), "Protocol");
  // Media1 spells the tunnel "HTTP", Media2 "RtspOverHttp". Other values, such as "UDP" or "RTSP",
  // give a plain RTSP address, as does a missing one.
  const UriScheme scheme = protocol == "HTTP" ? UriScheme::kHttp : UriScheme::kRtsp;
  return SoapOk(FillTemplate(kGetStreamUri, {{"uri", StreamUri(c.settings, token, scheme)}}));
}

// Takes both tokens from the Media1 request and passes the name of the response element along.
// Media2AddConfiguration calls the same AddPtzConfiguration with its own element name, so the two
// services share one implementation.
Answer Media1AddPtzConfiguration(OperationContext& c) {
  return AddPtzConfiguration(c, ChildText(c.request.Element(), "ProfileToken"),
                             ChildText(c.request.Element(), "ConfigurationToken"), "trt:AddPTZConfigurationResponse");
}

// Pairs each Media1 operation name with its handler. The names are those a client sends, while the
// handlers carry a Media1 prefix where a Media2 variant with another request or response form
// exists beside them.
constexpr OperationEntry kOperations[] = {
    {"GetCompatibleVideoAnalyticsConfigurations", GetCompatibleVideoAnalyticsConfigurations},
    {"GetVideoAnalyticsConfigurations", GetVideoAnalyticsConfigurations},
    {"SetVideoAnalyticsConfiguration", SetVideoAnalyticsConfiguration},
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetVideoSources", GetVideoSources},
    {"GetAudioSources", GetAudioSources},
    {"GetAudioOutputs", GetAudioOutputs},
    {"GetProfiles", GetProfiles},
    {"GetProfile", GetProfile},
    {"GetCompatibleAudioSourceConfigurations", Media1CompatibleAudioSourceConfigurations},
    {"AddAudioSourceConfiguration", Media1AddAudioSourceConfiguration},
    {"GetCompatibleAudioEncoderConfigurations", Media1CompatibleAudioEncoderConfigurations},
    {"AddAudioEncoderConfiguration", Media1AddAudioEncoderConfiguration},
    {"GetAudioEncoderConfigurationOptions", Media1AudioEncoderConfigurationOptions},
    {"SetAudioEncoderConfiguration", Media1SetAudioEncoderConfiguration},
    {"GetAudioDecoderConfigurationOptions", Media1AudioDecoderConfigurationOptions},
    {"GetAudioDecoderConfigurations", Media1AudioDecoderConfigurations},
    {"GetVideoEncoderConfigurationOptions", Media1EncoderOptions},
    {"GetVideoEncoderConfigurations", Media1EncoderConfigurations},
    {"GetVideoEncoderConfiguration", Media1EncoderConfiguration},
    {"SetVideoEncoderConfiguration", Media1SetEncoderConfiguration},
    {"GetCompatibleMetadataConfigurations", Media1CompatibleMetadataConfigurations},
    {"SetMetadataConfiguration", Media1SetMetadataConfiguration},
    {"AddMetadataConfiguration", Media1AddMetadataConfiguration},
    {"GetStreamUri", GetStreamUri},
    {"AddPTZConfiguration", Media1AddPtzConfiguration},
};

}  // namespace

// Gives access to the table, which is otherwise hidden in the unnamed namespace; the span refers
// to static data and never dangles.
std::span<const OperationEntry> MediaOperations() { return kOperations; }

}  // namespace tessera::camera
