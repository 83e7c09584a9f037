// The Capabilities element of each service, shared by GetServiceCapabilities and GetServices.
#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kDeviceCapabilities = R"(<tds:Capabilities>
<tds:Network IPFilter="false" ZeroConfiguration="false" IPVersion6="false" DynDNS="false" NTP="1" HostnameFromDHCP="false"/>
<tds:Security TLS1.0="false" TLS1.1="false" TLS1.2="false" OnboardKeyGeneration="false" AccessPolicyConfig="false" DefaultAccessPolicy="false" Dot1X="false" RemoteUserHandling="false" X.509Token="false" SAMLToken="false" KerberosToken="false" UsernameToken="true" HttpDigest="true" RELToken="false"/>
<tds:System DiscoveryResolve="false" DiscoveryBye="false" RemoteDiscovery="false" SystemBackup="false" SystemLogging="false" FirmwareUpgrade="false" HttpFirmwareUpgrade="false" HttpSystemBackup="false" HttpSystemLogging="false" HttpSupportInformation="false"/>
</tds:Capabilities>)";

constexpr std::string_view kMediaCapabilities = R"(<trt:Capabilities SnapshotUri="false" Rotation="false" VideoSourceMode="false" OSD="false">
<trt:ProfileCapabilities MaximumNumberOfProfiles="{profiles}"/>
<trt:StreamingCapabilities RTPMulticast="false" RTP_TCP="true" RTP_RTSP_TCP="{rtpRtspTcp}" NonAggregateControl="false" NoRTSPStreaming="false"/>
</trt:Capabilities>)";

constexpr std::string_view kMedia2Capabilities = R"(<tr2:Capabilities SnapshotUri="false" Rotation="false" VideoSourceMode="false" OSD="false">
<tr2:ProfileCapabilities MaximumNumberOfProfiles="{profiles}" ConfigurationsSupported="VideoSource VideoEncoder AudioSource AudioOutput AudioDecoder"/>
<tr2:StreamingCapabilities RTSPStreaming="true" RTPMulticast="false" RTP_RTSP_TCP="{rtpRtspTcp}" NonAggregateControl="false"/>
<tr2:MediaSigningCapabilities MediaSigningSupported="false"/>
</tr2:Capabilities>)";

// WSPullPointSupport left the schema's attribute list in later versions; cameras still send it and
// clients still read it.
constexpr std::string_view kEventCapabilities =
    R"(<tev:Capabilities WSSubscriptionPolicySupport="false" WSPullPointSupport="true" WSPausableSubscriptionManagerInterfaceSupport="false" MaxNotificationProducers="10" MaxPullPoints="10" PersistentNotificationStorage="false"/>)";
constexpr std::string_view kEventCapabilitiesWithoutPullPoint =
    R"(<tev:Capabilities WSSubscriptionPolicySupport="false" WSPausableSubscriptionManagerInterfaceSupport="false" MaxNotificationProducers="10" MaxPullPoints="10" PersistentNotificationStorage="false"/>)";

constexpr std::string_view kDeviceIoCapabilities =
    R"(<tmd:Capabilities VideoSources="{videoSources}" VideoOutputs="0" AudioSources="{audioSources}" AudioOutputs="{audioOutputs}" RelayOutputs="{relays}" SerialPorts="0" DigitalInputs="{inputs}" DigitalInputOptions="{inputOptions}"/>)";

// Analytics without rules of its own to offer: enough for a client to know the service is there.
constexpr std::string_view kAnalyticsCapabilities =
    R"(<tan:Capabilities RuleSupport="false" AnalyticsModuleSupport="false" CellBasedSceneDescriptionSupported="false"/>)";

constexpr std::string_view kPtzCapabilities =
    R"(<tptz:Capabilities EFlip="false" Reverse="false" GetCompatibleConfigurations="true" MoveStatus="false" StatusPosition="false"/>)";
constexpr std::string_view kImagingCapabilities = R"(<timg:Capabilities ImageStabilization="false" Presets="false"/>)";
// Analytics with a configuration of rules and modules to read and write.
constexpr std::string_view kAnalyticsRuleCapabilities =
    R"(<tan:Capabilities RuleSupport="true" AnalyticsModuleSupport="true" CellBasedSceneDescriptionSupported="true" RuleOptionsSupported="{ruleOptions}" SupportedMetadata="{metadata}"/>)";
constexpr std::string_view kSearchCapabilities =
    R"(<tse:Capabilities MetadataSearch="false" GeneralStartEvents="false"/>)";
constexpr std::string_view kReplayCapabilities =
    R"(<trp:Capabilities ReversePlayback="false" SessionTimeoutRange="60" RTP_RTSP_TCP="{rtpRtspTcp}"/>)";

}  // namespace

std::string ServiceCapabilities(const CameraSettings& settings, Service service) {
  const std::string profiles = std::to_string(settings.videoSources * settings.profilesPerSource);
  const std::string rtpRtspTcp = settings.rtpRtspTcp ? "true" : "false";
  switch (service) {
    case Service::kDevice: return std::string(kDeviceCapabilities);
    case Service::kMedia: return FillTemplate(kMediaCapabilities, {{"profiles", profiles}, {"rtpRtspTcp", rtpRtspTcp}});
    case Service::kMedia2: return FillTemplate(kMedia2Capabilities, {{"profiles", profiles}, {"rtpRtspTcp", rtpRtspTcp}});
    case Service::kEvents: {
      std::string capabilities(settings.pullPointCapability ? kEventCapabilities : kEventCapabilitiesWithoutPullPoint);
      if (!settings.maxNotificationProducers) {
        const std::string attribute = " MaxNotificationProducers=\"10\"";
        capabilities.erase(capabilities.find(attribute), attribute.size());
      }
      return capabilities;
    }
    case Service::kAnalytics:
      if (!settings.analyticsKind.empty()) {
        return FillTemplate(kAnalyticsRuleCapabilities, {{"ruleOptions", XmlBool(settings.ruleOptionsSupported)},
                                                         {"metadata", XmlBool(settings.supportedMetadata)}});
      }
      return std::string(kAnalyticsCapabilities);
    case Service::kImaging:
      return std::string(kImagingCapabilities);
    case Service::kPtz:
      return std::string(kPtzCapabilities);
    case Service::kSearch:
      return std::string(kSearchCapabilities);
    case Service::kReplay:
      return FillTemplate(kReplayCapabilities, {{"rtpRtspTcp", rtpRtspTcp}});
    case Service::kDeviceIo:
      return FillTemplate(kDeviceIoCapabilities, {{"videoSources", std::to_string(settings.videoSources)},
                                                  {"audioSources", std::to_string(settings.audioSources)},
                                                  {"audioOutputs", std::to_string(settings.audioOutputs)},
                                                  {"relays", std::to_string(settings.relayOutputs)},
                                                  {"inputs", std::to_string(settings.digitalInputs)},
                                                  {"inputOptions", settings.digitalInputOptions ? "true" : "false"}});
  }
  return {};
}

}  // namespace tessera::camera
