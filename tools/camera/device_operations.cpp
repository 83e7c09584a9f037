// The device management service: clock, identity, network, NTP, services and relays.
#include <tinyxml2.h>

#include <chrono>

#include "operations.h"
#include "util/strings.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// The numbers go in without leading zeros, so five past nine is written as hour 9 and minute 5.
constexpr std::string_view kDateTime = R"(<tt:Time><tt:Hour>{hour}</tt:Hour><tt:Minute>{minute}</tt:Minute><tt:Second>{second}</tt:Second></tt:Time><tt:Date><tt:Year>{year}</tt:Year><tt:Month>{month}</tt:Month><tt:Day>{day}</tt:Day></tt:Date>)";

// The utc value fills both the UTC and the local element, so the reported local time equals UTC
// whatever the time zone says.
constexpr std::string_view kGetSystemDateAndTime = R"(<tds:GetSystemDateAndTimeResponse>
<tds:SystemDateAndTime>
<tt:DateTimeType>{type}</tt:DateTimeType>
<tt:DaylightSavings>{daylight}</tt:DaylightSavings>
<tt:TimeZone><tt:TZ>{zone}</tt:TZ></tt:TimeZone>
<tt:UTCDateTime>{utc}</tt:UTCDateTime>
<tt:LocalDateTime>{utc}</tt:LocalDateTime>
</tds:SystemDateAndTime>
</tds:GetSystemDateAndTimeResponse>)";

constexpr std::string_view kGetDeviceInformation = R"(<tds:GetDeviceInformationResponse>
<tds:Manufacturer>{manufacturer}</tds:Manufacturer>
<tds:Model>{model}</tds:Model>
<tds:FirmwareVersion>{firmware}</tds:FirmwareVersion>
<tds:SerialNumber>{serial}</tds:SerialNumber>
<tds:HardwareId>{hardware}</tds:HardwareId>
</tds:GetDeviceInformationResponse>)";

// One complete element, so that GetNetworkInterfaces can put it in or leave it out as a whole.
constexpr std::string_view kManualAddress = R"(<tt:Manual><tt:Address>{address}</tt:Address><tt:PrefixLength>{prefix}</tt:PrefixLength></tt:Manual>)";

// The token serves as the attribute and as the interface name. Enabled and the MTU are fixed, so
// no Set operation changes them.
constexpr std::string_view kGetNetworkInterfaces = R"(<tds:GetNetworkInterfacesResponse>
<tds:NetworkInterfaces token="{token}">
<tt:Enabled>true</tt:Enabled>
<tt:Info><tt:Name>{token}</tt:Name><tt:HwAddress>{hw}</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>
<tt:IPv4>
<tt:Enabled>true</tt:Enabled>
<tt:Config>{manual}<tt:DHCP>{dhcp}</tt:DHCP></tt:Config>
</tt:IPv4>
</tds:NetworkInterfaces>
</tds:GetNetworkInterfacesResponse>)";

// The line break belongs to the template, so rows can be appended to one another without a
// separator.
constexpr std::string_view kNetworkProtocol = R"(<tds:NetworkProtocols><tt:Name>{name}</tt:Name><tt:Enabled>{enabled}</tt:Enabled><tt:Port>{port}</tt:Port></tds:NetworkProtocols>
)";

constexpr std::string_view kGetNetworkDefaultGateway = R"(<tds:GetNetworkDefaultGatewayResponse>
<tds:NetworkGateway>{addresses}</tds:NetworkGateway>
</tds:GetNetworkDefaultGatewayResponse>)";

// The field placeholder is an element name and stands in both the opening and the closing tag, so
// one template serves all three host types.
constexpr std::string_view kNtpHost = R"(<tt:NTPManual><tt:Type>{type}</tt:Type><tt:{field}>{address}</tt:{field}></tt:NTPManual>)";

constexpr std::string_view kGetNtp = R"(<tds:GetNTPResponse>
<tds:NTPInformation><tt:FromDHCP>{fromDhcp}</tt:FromDHCP>{hosts}</tds:NTPInformation>
</tds:GetNTPResponse>)";

// The capabilities value is either empty or a whole element with its own line break, which is why
// Version follows it directly.
constexpr std::string_view kService = R"(<tds:Service>
<tds:Namespace>{ns}</tds:Namespace>
<tds:XAddr>{address}</tds:XAddr>
{capabilities}<tds:Version><tt:Major>{major}</tt:Major><tt:Minor>{minor}</tt:Minor></tds:Version>
</tds:Service>
)";

// The imaging, ptz and extension placeholders take whole elements or nothing. Their places keep
// the sequence of the ONVIF schema, in which Imaging comes before Media and PTZ after it, so
// moving them can break clients that validate.
constexpr std::string_view kGetCapabilities = R"(<tds:GetCapabilitiesResponse>
<tds:Capabilities>
<tt:Device>
<tt:XAddr>{device}</tt:XAddr>
<tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS></tt:Network>
<tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve><tt:DiscoveryBye>false</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery><tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging><tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions></tt:System>
<tt:IO><tt:InputConnectors>{inputs}</tt:InputConnectors><tt:RelayOutputs>{relays}</tt:RelayOutputs></tt:IO>
<tt:Security><tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>false</tt:TLS1.2><tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>false</tt:AccessPolicyConfig><tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken><tt:KerberosToken>false</tt:KerberosToken><tt:RELToken>false</tt:RELToken></tt:Security>
</tt:Device>
<tt:Events><tt:XAddr>{events}</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>true</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>
{imaging}<tt:Media><tt:XAddr>{media}</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>{rtpRtspTcp}</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>
{ptz}{extension}</tds:Capabilities>
</tds:GetCapabilitiesResponse>)";

constexpr std::string_view kDeviceIoExtension =
    R"(<tt:DeviceIO><tt:XAddr>{address}</tt:XAddr><tt:VideoSources>{videoSources}</tt:VideoSources><tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>{audioSources}</tt:AudioSources><tt:AudioOutputs>{audioOutputs}</tt:AudioOutputs><tt:RelayOutputs>{relays}</tt:RelayOutputs></tt:DeviceIO>)";

// The element name is a placeholder because the caller of RelayOutputsXml chooses it.
constexpr std::string_view kRelayOutput = R"(<{element} token="{token}"><tt:Properties><tt:Mode>{mode}</tt:Mode><tt:DelayTime>{delay}</tt:DelayTime><tt:IdleState>{idle}</tt:IdleState></tt:Properties></{element}>
)";

// Splits Unix seconds into a day and the time within it: 90061 is day 1 plus 3661 seconds, so 2
// January 1970, 1:01:01. Rounding down instead of towards zero keeps times before 1970 right: -1
// gives 31 December 1969, 23:59:59.
std::string DateTimeElements(int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds(unixSeconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return FillTemplate(kDateTime, {{"hour", std::to_string(clock.hours().count())},
                                  {"minute", std::to_string(clock.minutes().count())},
                                  {"second", std::to_string(clock.seconds().count())},
                                  {"year", std::to_string(static_cast<int>(date.year()))},
                                  {"month", std::to_string(static_cast<unsigned>(date.month()))},
                                  {"day", std::to_string(static_cast<unsigned>(date.day()))}});
}

// Accepts the four spellings of an XML Schema boolean, in lower case only. Other text, such as
// TRUE or an empty string, gives the fallback, so each caller decides what an absent element
// means: a fixed false, or the value already stored.
bool ParseXmlBool(const std::string& text, bool fallback) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

Answer GetSystemDateAndTime(OperationContext& c) {
  // The utc value is markup, so the raw fill is used and the free texts are escaped one by one
  // here.
  return SoapOk(FillTemplateRaw(kGetSystemDateAndTime, {{"type", EscapeXml(c.state.dateTimeType)},
                                                        {"daylight", XmlBool(c.state.daylightSavings)},
                                                        {"zone", EscapeXml(c.state.timeZone)},
                                                        {"utc", DateTimeElements(c.cameraTime)}}));
}

// Changes the clock's mode, daylight flag and zone. The time itself keeps coming from the system
// clock plus clockOffsetSeconds, and a date in the request is not read.
Answer SetSystemDateAndTime(OperationContext& c) {
  const auto* request = c.request.Element();
  const std::string type = ChildText(request, "DateTimeType");
  // Checked before the first write, so a refused request leaves the state as it was.
  if (type != "Manual" && type != "NTP") return SoapFault(InvalidArgument("ter:InvalidArgVal", "DateTimeType"));
  c.state.dateTimeType = type;
  c.state.daylightSavings = ParseXmlBool(ChildText(request, "DaylightSavings"), false);
  // An empty zone keeps the current one, whereas a daylight flag that cannot be read becomes
  // false.
  if (const std::string zone = ChildText(FirstChild(request, "TimeZone"), "TZ"); !zone.empty()) c.state.timeZone = zone;
  return SoapOk("<tds:SetSystemDateAndTimeResponse/>");
}

Answer GetDeviceInformation(OperationContext& c) {
  const Identity& id = c.settings.identity;
  // c.port is the advertised port, so a camera announced on 8080 calls itself SIM-8080. Cameras
  // with different advertised ports can be told apart without setting a serial.
  const std::string serial = id.serial.empty() ? "SIM-" + std::to_string(c.port) : id.serial;
  return SoapOk(FillTemplate(kGetDeviceInformation, {{"manufacturer", id.manufacturer},
                                                     {"model", id.model},
                                                     {"firmware", id.firmware},
                                                     {"serial", serial},
                                                     {"hardware", id.hardwareId}}));
}

Answer GetNetworkInterfaces(OperationContext& c) {
  // With DHCP on, the Manual element is left out and the stored address stays unreported.
  const std::string manual =
      c.state.dhcp ? std::string()
                   : FillTemplate(kManualAddress,
                                  {{"address", c.state.address}, {"prefix", std::to_string(c.state.prefixLength)}});
  return SoapOk(FillTemplateRaw(kGetNetworkInterfaces, {{"token", EscapeXml(c.state.interfaceToken)},
                                                        {"hw", EscapeXml(c.state.hwAddress)},
                                                        {"manual", manual},
                                                        {"dhcp", XmlBool(c.state.dhcp)}}));
}

// Updates the one interface the camera has. A request without an IPv4 element succeeds and changes
// nothing.
Answer SetNetworkInterfaces(OperationContext& c) {
  const auto* request = c.request.Element();
  // The token must match exactly, and it is compared before anything is written.
  if (ChildText(request, "InterfaceToken") != c.state.interfaceToken)
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown network interface token"));
  const auto* ipv4 = FirstChild(FirstChild(request, "NetworkInterface"), "IPv4");
  if (ipv4 != nullptr) {
    // A missing or unreadable DHCP value keeps the current mode.
    c.state.dhcp = ParseXmlBool(ChildText(ipv4, "DHCP"), c.state.dhcp);
    // Stored even while DHCP is on; GetNetworkInterfaces shows the address again once DHCP is off.
    if (const auto* manual = FirstChild(ipv4, "Manual")) {
      c.state.address = ChildText(manual, "Address");
      c.state.prefixLength = util::StrToInt(ChildText(manual, "PrefixLength").c_str(), c.state.prefixLength);
    }
  }
  return SoapOk("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>");
}

Answer GetNetworkProtocols(OperationContext& c) {
  std::string rows;
  // Rows come in the order of the state, which starts as HTTP, HTTPS, RTSP.
  for (const auto& protocol : c.state.protocols)
    rows += FillTemplate(kNetworkProtocol, {{"name", protocol.name},
                                            {"enabled", XmlBool(protocol.enabled)},
                                            {"port", std::to_string(protocol.port)}});
  return SoapOk("<tds:GetNetworkProtocolsResponse>\n" + rows + "</tds:GetNetworkProtocolsResponse>");
}

// Updates protocols by name and cannot add one; those the request does not name keep their values.
// The change shows in GetNetworkProtocols, while the camera goes on listening on the port it was
// started with.
Answer SetNetworkProtocols(OperationContext& c) {
  for (const auto* row : Children(c.request.Element(), "NetworkProtocols")) {
    const std::string name = ChildText(row, "Name");
    bool known = false;
    for (auto& protocol : c.state.protocols) {
      // Names are compared with case, so http does not match HTTP and is refused as unknown.
      if (protocol.name != name) continue;
      known = true;
      // A row without a readable Enabled value leaves the flag as it is.
      protocol.enabled = ParseXmlBool(ChildText(row, "Enabled"), protocol.enabled);
      protocol.port = util::StrToInt(ChildText(row, "Port").c_str(), protocol.port);
    }
    if (!known) return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown network protocol"));
  }
  return SoapOk("<tds:SetNetworkProtocolsResponse/>");
}

Answer GetNetworkDefaultGateway(OperationContext& c) {
  // Without a gateway the answer still has its NetworkGateway element, but with no address in it.
  const std::string addresses =
      c.state.gateway.empty() ? std::string() : "<tt:IPv4Address>" + EscapeXml(c.state.gateway) + "</tt:IPv4Address>";
  return SoapOk(FillTemplateRaw(kGetNetworkDefaultGateway, {{"addresses", addresses}}));
}

Answer SetNetworkDefaultGateway(OperationContext& c) {
  // Storing an empty address clears the gateway, and the next GetNetworkDefaultGateway then lists
  // none.
  c.state.gateway = ChildText(c.request.Element(), "IPv4Address");
  return SoapOk("<tds:SetNetworkDefaultGatewayResponse/>");
}

Answer GetNtp(OperationContext& c) {
  std::string hosts;
  for (const auto& host : c.state.ntpServers) {
    // The element that holds the address depends on the type: the initial IPv4 host gives an
    // IPv4Address element with 127.0.0.1. SetNtp accepts only IPv4, IPv6 and DNS, so the last
    // branch stands for DNS.
    const std::string field = host.type == "IPv4" ? "IPv4Address" : host.type == "IPv6" ? "IPv6Address" : "DNSname";
    hosts += FillTemplate(kNtpHost, {{"type", host.type}, {"field", field}, {"address", host.address}});
  }
  // The hosts are finished markup by now, hence the raw fill.
  return SoapOk(FillTemplateRaw(kGetNtp, {{"fromDhcp", XmlBool(c.state.ntpFromDhcp)}, {"hosts", hosts}}));
}

Answer SetNtp(OperationContext& c) {
  const auto* request = c.request.Element();
  // Collected apart from the state and moved in after the loop, so an unknown type in the second
  // host does not leave the first one stored.
  std::vector<NtpHost> hosts;
  for (const auto* host : Children(request, "NTPManual")) {
    NtpHost entry{ChildText(host, "Type"), {}};
    if (entry.type == "IPv4") entry.address = ChildText(host, "IPv4Address");
    else if (entry.type == "IPv6") entry.address = ChildText(host, "IPv6Address");
    else if (entry.type == "DNS") entry.address = ChildText(host, "DNSname");
    else return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown NTP host type"));
    hosts.push_back(std::move(entry));
  }
  c.state.ntpFromDhcp = ParseXmlBool(ChildText(request, "FromDHCP"), false);
  // Replaces the whole list; a request without NTPManual elements therefore empties it.
  c.state.ntpServers = std::move(hosts);
  return SoapOk("<tds:SetNTPResponse/>");
}

Answer GetServices(OperationContext& c) {
  // A camera told to lack this operation refuses in one of two ways: a bare HTTP 405 without a
  // body, or the same SOAP fault as for other operations it does not have.
  if (!c.settings.getServices) {
    if (c.settings.getServicesRefusal == GetServicesRefusal::kHttp405) return Answer{405, {}, {}};
    return SoapFault(ActionNotSupported(c.settings));
  }
  // Capabilities are added only on an explicit true or 1.
  const bool withCapabilities = ParseXmlBool(ChildText(c.request.Element(), "IncludeCapability"), false);
  std::string services;
  for (const Service service : kAllServices) {
    // Services the settings switch off are skipped, so the list follows Configure from the next
    // request on.
    if (!OffersService(c.settings, service)) continue;
    const std::string capabilities = withCapabilities ? "<tds:Capabilities>" +
                                                            ServiceCapabilities(c.settings, service) +
                                                            "</tds:Capabilities>\n"
                                                      : std::string();
    // Media2 has its own version line: it is listed as 20.12 and the other services as 2.60.
    const bool media2 = service == Service::kMedia2;
    // The capabilities are markup and must not be escaped, so the raw fill is used.
    services += FillTemplateRaw(kService, {{"ns", std::string(ServiceNamespace(service))},
                                           {"address", ServiceAddress(service, c.port)},
                                           {"capabilities", capabilities},
                                           {"major", media2 ? "20" : "2"},
                                           {"minor", media2 ? "12" : "60"}});
  }
  return SoapOk("<tds:GetServicesResponse>\n" + services + "</tds:GetServicesResponse>");
}

Answer GetServiceCapabilities(OperationContext& c) {
  // The same text that GetServices embeds for the device service, so the two answers agree.
  return SoapOk("<tds:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kDevice) +
                "</tds:GetServiceCapabilitiesResponse>");
}

// The capabilities element of a service that has nothing but its address to say; empty when not offered.
std::string XAddrElement(const OperationContext& c, Service service, std::string_view element) {
  // The empty result makes the placeholder in kGetCapabilities vanish, so a service that is not
  // offered leaves no empty element behind.
  if (!OffersService(c.settings, service)) return {};
  const std::string name(element);
  return "<tt:" + name + "><tt:XAddr>" + ServiceAddress(service, c.port) + "</tt:XAddr></tt:" + name + ">\n";
}

// Builds the optional parts first, then fills the one template. The connector and relay counts
// come from the settings and not from the state.
Answer GetCapabilities(OperationContext& c) {
  const CameraSettings& s = c.settings;
  const std::string deviceIo =
      s.deviceIo ? FillTemplate(kDeviceIoExtension, {{"address", ServiceAddress(Service::kDeviceIo, c.port)},
                                                     {"videoSources", std::to_string(s.videoSources)},
                                                     {"audioSources", std::to_string(s.audioSources)},
                                                     {"audioOutputs", std::to_string(s.audioOutputs)},
                                                     {"relays", std::to_string(s.relayOutputs)}})
                 : std::string();
  // The schema's order: DeviceIO, then Search and Replay.
  const std::string inner = deviceIo + RecordingCapabilitiesExtension(s, c.port);
  // The Extension element appears only when it has content; with neither DeviceIO nor recording
  // services it is left out.
  const std::string extension = inner.empty() ? std::string() : "<tt:Extension>" + inner + "</tt:Extension>\n";
  // Every value is an address, a number, a boolean or markup built above, so nothing here needs
  // escaping on its own.
  return SoapOk(FillTemplateRaw(kGetCapabilities, {{"device", ServiceAddress(Service::kDevice, c.port)},
                                                   {"inputs", std::to_string(s.digitalInputs)},
                                                   {"relays", std::to_string(s.relayOutputs)},
                                                   {"events", ServiceAddress(Service::kEvents, c.port)},
                                                   {"media", ServiceAddress(Service::kMedia, c.port)},
                                                   {"rtpRtspTcp", s.rtpRtspTcp ? "true" : "false"},
                                                   {"imaging", XAddrElement(c, Service::kImaging, "Imaging")},
                                                   {"ptz", XAddrElement(c, Service::kPtz, "PTZ")},
                                                   {"extension", extension}}));
}

}  // namespace

// Writes one row per relay under the element name the caller gives. The logical state that
// SetRelayState stores is not part of a row. This function and the three after it are outside the
// unnamed namespace, so other source files can link to them.
std::string RelayOutputsXml(const CameraState& state, std::string_view element) {
  std::string rows;
  for (const auto& relay : state.relays)
    rows += FillTemplate(kRelayOutput, {{"element", std::string(element)},
                                        {"token", relay.token},
                                        {"mode", relay.mode},
                                        {"delay", relay.delayTime},
                                        {"idle", relay.idleState}});
  return rows;
}

// Returns a pointer into the state's vector, valid until relays are added or removed, or null when
// no token matches. With two relays the start tokens are Relay0 and Relay1, so Relay2 gives null.
RelayState* FindRelay(CameraState& state, std::string_view token) {
  for (auto& relay : state.relays)
    if (relay.token == token) return &relay;
  return nullptr;
}

// Reads token and state from the request and answers with an empty element of the caller's name.
// Both values are checked before the write, so a refusal leaves the relay as it was.
Answer SetRelayState(OperationContext& c, std::string_view responseElement) {
  RelayState* relay = FindRelay(c.state, ChildText(c.request.Element(), "RelayOutputToken"));
  if (relay == nullptr) return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown relay output token"));
  const std::string logical = ChildText(c.request.Element(), "LogicalState");
  // Only the two exact lower-case words pass, so an absent state is refused instead of being taken
  // as inactive.
  if (logical != "active" && logical != "inactive")
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown relay logical state"));
  relay->logicalState = logical;
  return SoapOk("<" + std::string(responseElement) + "/>");
}

// The caller finds the properties element and the token in its own request; this function checks
// and stores them. The relay is looked up first, so an unknown token is reported even when the
// settings are invalid too.
Answer SetRelaySettings(OperationContext& c, const tinyxml2::XMLElement* properties, std::string_view token,
                        std::string_view responseElement) {
  RelayState* relay = FindRelay(c.state, token);
  if (relay == nullptr) return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown relay output token"));
  const std::string mode = ChildText(properties, "Mode");
  const std::string idle = ChildText(properties, "IdleState");
  // Mode and idle state are judged together before either is stored, so a valid mode with a bad
  // idle state changes nothing.
  if ((mode != "Monostable" && mode != "Bistable") || (idle != "open" && idle != "closed"))
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "Invalid relay output settings"));
  relay->mode = mode;
  relay->idleState = idle;
  // Kept as the text that came in, such as PT1S, and given back in that form by RelayOutputsXml.
  relay->delayTime = ChildText(properties, "DelayTime");
  return SoapOk("<" + std::string(responseElement) + "/>");
}

namespace {

Answer GetRelayOutputs(OperationContext& c) {
  return SoapOk("<tds:GetRelayOutputsResponse>\n" + RelayOutputsXml(c.state, "tds:RelayOutputs") +
                "</tds:GetRelayOutputsResponse>");
}

Answer SetRelayOutputState(OperationContext& c) { return SetRelayState(c, "tds:SetRelayOutputStateResponse"); }

// In this request the token stands beside Properties, not inside it, so the two are read
// separately.
Answer SetRelayOutputSettings(OperationContext& c) {
  const auto* request = c.request.Element();
  return SetRelaySettings(c, FirstChild(request, "Properties"), ChildText(request, "RelayOutputToken"),
                          "tds:SetRelayOutputSettingsResponse");
}

// Pairs the operation's name as it stands in the SOAP body with its handler, which explains GetNTP
// beside GetNtp. The unnamed namespace hides the handlers, so a new one can be reached from
// outside only through a row here.
constexpr OperationEntry kOperations[] = {
    {"GetSystemDateAndTime", GetSystemDateAndTime},
    {"SetSystemDateAndTime", SetSystemDateAndTime},
    {"GetDeviceInformation", GetDeviceInformation},
    {"GetNetworkInterfaces", GetNetworkInterfaces},
    {"SetNetworkInterfaces", SetNetworkInterfaces},
    {"GetNetworkProtocols", GetNetworkProtocols},
    {"SetNetworkProtocols", SetNetworkProtocols},
    {"GetNetworkDefaultGateway", GetNetworkDefaultGateway},
    {"SetNetworkDefaultGateway", SetNetworkDefaultGateway},
    {"GetNTP", GetNtp},
    {"SetNTP", SetNtp},
    {"GetServices", GetServices},
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetCapabilities", GetCapabilities},
    {"GetRelayOutputs", GetRelayOutputs},
    {"SetRelayOutputState", SetRelayOutputState},
    {"SetRelayOutputSettings", SetRelayOutputSettings},
};

}  // namespace

// The span refers to a table with static storage, so callers may keep it for the life of the
// program.
std::span<const OperationEntry> DeviceOperations() { return kOperations; }

}  // namespace tessera::camera
