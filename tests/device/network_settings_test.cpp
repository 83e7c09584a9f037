// The camera's network settings and NTP server over a scripted session: what the device learns from the
// camera, what the host's NetworkConfig values make it send, and when it tells the camera another NTP
// server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"
#include "settings/config_templates.h"

namespace {

using K = SoapCallKind;
using onvif::NetworkConfigInfo;
using tessera::testing::Envelope;
using tessera::testing::ParseElement;
using tessera::testing::ScriptedSession;

const std::string kDeviceService = "http://192.0.2.10/onvif/device_service";

// The caller supplies the inside of tt:Config, so one helper serves manual and DHCP cameras. Two
// values matter elsewhere: the token "eth0" has to come back in SetNetworkInterfaces, and the
// hardware address is what the device shows as its serial.
std::string Interfaces(const std::string& ipv4Config) {
  return Envelope(
      "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
      "<tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>02:00:00:00:00:01</tt:HwAddress></tt:Info><tt:IPv4>"
      "<tt:Enabled>true</tt:Enabled><tt:Config>" +
      ipv4Config + "</tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
}

std::string Manual(const std::string& address, int prefix) {
  return "<tt:Manual><tt:Address>" + address + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
         "</tt:PrefixLength></tt:Manual>";
}

std::string Gateway(const std::string& address) {
  return Envelope("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>" + address +
                  "</tt:IPv4Address></tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
}

// type and field have to agree: "IPv4" with "IPv4Address", "DNS" with "DNSname", "IPv6" with
// "IPv6Address". element is NTPManual or NTPFromDHCP, and results can be joined with + for a
// camera that names several servers.
std::string NtpHost(const std::string& element, const std::string& type, const std::string& field,
                    const std::string& value) {
  return "<tt:" + element + "><tt:Type>" + type + "</tt:Type><tt:" + field + ">" + value + "</tt:" + field + "></tt:" +
         element + ">";
}

std::string Ntp(bool fromDhcp, const std::string& hosts) {
  return Envelope("<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>" + std::string(fromDhcp ? "true" : "false") +
                  "</tt:FromDHCP>" + hosts + "</tds:NTPInformation></tds:GetNTPResponse>");
}

const std::string kClock = Envelope(
    "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
    "<tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>0</tt:Hour><tt:Minute>0"
    "</tt:Minute><tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year><tt:Month>1</tt:Month><tt:Day>1"
    "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");

// The serial number 7 here is not what Identity().serial ends up as; the interface answer's
// hardware address is.
const std::string kInformation = Envelope(
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>Cam</tds:Model>"
    "<tds:FirmwareVersion>1</tds:FirmwareVersion><tds:SerialNumber>7</tds:SerialNumber><tds:HardwareId>1"
    "</tds:HardwareId></tds:GetDeviceInformationResponse>");

// Matches do not overlap, because the search goes on behind the last hit: "aa" is counted twice in
// "aaaa". part must not be empty, since its length is what moves the search forward.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Connect brings up a device with known settings; a test then applies values or queues a request,
// answers it, and looks at what was queued, sent, stored and logged. The device holds a pointer to
// instance, which is declared before it and so outlives it. session belongs to the device and is
// replaced by each Connect.
class NetworkSettingsTest : public ::testing::Test {
 protected:
  // A fresh device through the network queries and GetServices, with the camera's interface and gateway.
  void Connect(const std::string& interfaces = Interfaces(Manual("192.0.2.10", 24) + "<tt:DHCP>false</tt:DHCP>"),
               const std::string& gateway = Gateway("192.0.2.1")) {
    device = std::make_unique<TesseraDevice>(1, nullptr, &instance);
    device->SetSessionFactory([this](const onvif::SoapSessionSetup&) {
      auto made = std::make_unique<ScriptedSession>();
      session = made.get();
      return made;
    });
    device->ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
    // The answers follow the order in which the device asks: clock, information, interfaces,
    // protocols, gateway, services. Leaving one out or swapping two would hand an answer to the
    // wrong request.
    session->Answer(kClock);
    session->Answer(kInformation);
    session->Answer(interfaces);
    // No protocol is named, which leaves the device on its HTTP default; the protocol test starts
    // from that.
    session->Answer(Envelope("<tds:GetNetworkProtocolsResponse/>"));
    session->Answer(gateway);
    session->Answer(Envelope("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                             "http://www.onvif.org/ver10/device/wsdl</tds:Namespace><tds:XAddr>" +
                             kDeviceService +
                             "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version>"
                             "</tds:Service></tds:GetServicesResponse>"));
    // Requests still queued are dropped along with the record of those sent so far, so tests can
    // compare the whole queue and find their own request first in sent.
    session->pending.clear();
    session->sent.clear();
    host.Clear();
  }
  bool Logged(const std::string& prefix) const {
    const auto lines = host.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::TestInstance instance;
  std::unique_ptr<TesseraDevice> device;
  ScriptedSession* session = nullptr;
};

// The gateway comes from its own answer, so it is the same in both rows, while address and prefix
// stay at "" and 0 when the interface has no manual address.
TEST_F(NetworkSettingsTest, InterfaceAndGatewayAnswersFillTheSettings) {
  const struct {
    const char* name;
    std::string interfaces;
    NetworkConfigInfo settings;
  } cases[] = {
      {"manual", Interfaces(Manual("192.0.2.10", 24) + "<tt:DHCP>false</tt:DHCP>"), {"192.0.2.10", "192.0.2.1", 24, false}},
      // DHCP without a manual address changes DHCP alone.
      {"dhcp", Interfaces("<tt:DHCP>true</tt:DHCP>"), {"", "192.0.2.1", 0, true}},
  };
  for (const auto& c : cases) {
    Connect(c.interfaces);
    EXPECT_EQ(device->GetNetworkSettings(), c.settings) << c.name;
    EXPECT_EQ(device->Identity().serial, "02:00:00:00:00:01") << c.name;
  }

  // The same gateway again is no change; another one is.
  session->QueueBack(device->MakeRequest(K::TdsGetNetworkDefaultGateway));
  // The device is the one from the last row and already has this gateway, so changed is false here
  // and true for the one ending in .254 below.
  EXPECT_FALSE(session->Answer(Gateway("192.0.2.1")).changed);
  session->QueueBack(device->MakeRequest(K::TdsGetNetworkDefaultGateway));
  EXPECT_TRUE(session->Answer(Gateway("192.0.2.254")).changed);
  EXPECT_EQ(device->GetNetworkSettings().gateway, "192.0.2.254");
}

TEST_F(NetworkSettingsTest, ProtocolsAreTheEnabledOnesWithTheirFirstPorts) {
  Connect();
  using Protocols = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(device->NetworkProtocols(), (Protocols{{0, 80}})) << "none named: HTTP on the configured port";

  session->QueueBack(device->MakeRequest(K::TdsGetNetworkProtocols));
  const auto protocol = [](const char* name, bool enabled, const std::string& ports) {
    return std::string("<tds:NetworkProtocols><tt:Name>") + name + "</tt:Name><tt:Enabled>" +
           (enabled ? "true" : "false") + "</tt:Enabled>" + ports + "</tds:NetworkProtocols>";
  };
  // Traced by entry: HTTP keeps 8080, the first of its two ports; the first RTSP is disabled and
  // skipped; HTTPS is enabled but has no port and is left out; the second RTSP adds 8554. In the
  // resulting pairs 0 stands for HTTP and 2 for RTSP.
  session->Answer(Envelope("<tds:GetNetworkProtocolsResponse>" +
                           protocol("HTTP", true, "<tt:Port>8080</tt:Port><tt:Port>80</tt:Port>") +
                           protocol("RTSP", false, "<tt:Port>554</tt:Port>") + protocol("HTTPS", true, "") +
                           protocol("RTSP", true, "<tt:Port>8554</tt:Port>") + "</tds:GetNetworkProtocolsResponse>"));
  EXPECT_EQ(device->NetworkProtocols(), (Protocols{{0, 8080}, {2, 8554}}));
}

// Connect leaves the camera with a static address, prefix 24, a gateway and DHCP off, and each row
// is measured against that. A change of address, prefix or DHCP queues the interface request, a
// change of gateway the gateway request. Unusable values, such as prefix 33 or a gateway with 256
// in it, queue nothing and log a line.
TEST_F(NetworkSettingsTest, HostValuesSendOnlyWhatDiffersAndIsSafe) {
  const struct {
    const char* name;
    NetworkConfigInfo values;
    std::vector<K> queued;
    const char* logged;  // start of the level 75 line, when one is expected
  } cases[] = {
      {"same", {"192.0.2.10", "192.0.2.1", 24, false}, {}, nullptr},
      {"new address", {"192.0.2.20", "192.0.2.1", 24, false}, {K::TdsSetNetworkInterfaces}, nullptr},
      {"new prefix", {"192.0.2.10", "192.0.2.1", 16, false}, {K::TdsSetNetworkInterfaces}, nullptr},
      {"new gateway alone", {"192.0.2.10", "192.0.2.254", 24, false}, {K::TdsSetNetworkDefaultGateway}, nullptr},
      {"both", {"192.0.2.20", "192.0.2.254", 24, true},
       {K::TdsSetNetworkDefaultGateway, K::TdsSetNetworkInterfaces}, nullptr},
      {"dhcp on", {"192.0.2.10", "192.0.2.1", 24, true}, {K::TdsSetNetworkInterfaces}, nullptr},
      // Without a static address the camera would drop off the network.
      {"static without address", {"", "192.0.2.1", 24, false}, {}, "192.0.2.10: Network address \"\" with prefix"},
      {"static without prefix", {"192.0.2.20", "192.0.2.1", 0, false}, {}, "192.0.2.10: Network address \"192.0.2.20\""},
      {"prefix beyond 32", {"192.0.2.20", "192.0.2.1", 33, false}, {}, "192.0.2.10: Network address \"192.0.2.20\""},
      {"address not dotted", {"camera.local", "192.0.2.1", 24, false}, {}, "192.0.2.10: Network address \"camera"},
      {"empty gateway", {"192.0.2.10", "", 24, false}, {}, "192.0.2.10: Network gateway \"\" is not"},
      {"gateway not dotted", {"192.0.2.10", "192.0.2.256", 24, false}, {}, "192.0.2.10: Network gateway \"192.0.2.256\""},
  };
  for (const auto& c : cases) {
    Connect();
    device->ApplyNetworkConfig(c.values);
    // The order counts as well: when both differ, the gateway request comes before the interface
    // request.
    EXPECT_EQ(session->PendingKinds(), c.queued) << c.name;
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged)) << c.name << " " << ::testing::PrintToString(host.LogLines());
    }
  }
}

// With DHCP off the request holds one Manual entry with address and prefix; with DHCP on it holds
// none, even though the host's values name an address. The elements absent in the first row are
// settings that NetworkConfigInfo has no value for.
TEST_F(NetworkSettingsTest, InterfaceRequestCarriesOneManualEntryOnlyWithDhcpOff) {
  const struct {
    NetworkConfigInfo values;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {{"192.0.2.20", "192.0.2.1", 16, false},
       {"<tds:InterfaceToken>eth0</tds:InterfaceToken>", "<tt:Address>192.0.2.20</tt:Address>",
        "<tt:PrefixLength>16</tt:PrefixLength>", "<tt:DHCP>false</tt:DHCP>"},
       {"<tt:Enabled>", "<tt:MTU>", "<tt:Link>", "<tt:IPv6>"}},
      {{"192.0.2.20", "192.0.2.1", 16, true}, {"<tt:DHCP>true</tt:DHCP>"}, {"<tt:Manual>", "<tt:Address>"}},
  };
  for (const auto& c : cases) {
    Connect();
    device->ApplyNetworkConfig(c.values);
    const ResCode rc = session->Answer(Envelope(
        "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>"));
    ASSERT_EQ(session->sent.size(), 1u);
    const auto& sent = session->sent.front();
    EXPECT_EQ(sent.url, kDeviceService);
    EXPECT_EQ(Count(sent.body, "<tt:Manual>"), c.values.dhcp ? 0u : 1u) << sent.body;
    for (const auto& part : c.present) EXPECT_NE(sent.body.find(part), std::string::npos) << part << "\n" << sent.body;
    for (const auto& part : c.absent) EXPECT_EQ(sent.body.find(part), std::string::npos) << part << "\n" << sent.body;
    EXPECT_EQ(rc.status, ResCode::kSuccess);
    // On acceptance the stored values are the host's, DHCP row included: its new address and
    // prefix 16 are kept although the request did not carry an address.
    EXPECT_TRUE(rc.changed);
    // Accepted: stored, the gateway left alone.
    EXPECT_EQ(device->GetNetworkSettings(), (NetworkConfigInfo{"192.0.2.20", "192.0.2.1", 16, c.values.dhcp}));
  }
}

// Applying values just queues requests; the stored settings move when the camera's answer accepts
// them. Two refusals therefore leave the settings as they were.
TEST_F(NetworkSettingsTest, StoredSettingsChangeOnlyWhenTheCameraAccepts) {
  Connect();
  const NetworkConfigInfo before = device->GetNetworkSettings();
  device->ApplyNetworkConfig({"192.0.2.20", "192.0.2.254", 16, false});
  ASSERT_EQ(session->PendingKinds(), (std::vector<K>{K::TdsSetNetworkDefaultGateway, K::TdsSetNetworkInterfaces}));

  // The gateway request is first in the queue, so this fault answers it and the next one answers
  // the interface request.
  const ResCode refusedGateway = session->Answer(tessera::testing::Fault("InvalidGatewayAddress"), 400);
  EXPECT_EQ(refusedGateway.status, ResCode::kFailure);
  const ResCode refusedInterface = session->Answer(tessera::testing::Fault("InvalidIPv4Address"), 400);
  EXPECT_EQ(refusedInterface.status, ResCode::kFailure);
  EXPECT_FALSE(refusedInterface.changed);
  EXPECT_EQ(device->GetNetworkSettings(), before);

  // The refused gateway was not stored, so the same one still differs and is queued again. Address
  // and prefix match the stored ones, so no interface request joins it.
  device->ApplyNetworkConfig({"192.0.2.10", "192.0.2.254", 24, false});
  ASSERT_EQ(session->PendingKinds(), std::vector<K>{K::TdsSetNetworkDefaultGateway});
  const ResCode accepted = session->Answer(Envelope("<tds:SetNetworkDefaultGatewayResponse/>"));
  EXPECT_EQ(accepted.status, ResCode::kSuccess) << "an accepted gateway is no failure";
  EXPECT_TRUE(accepted.changed);
  EXPECT_NE(session->sent.back().body.find("<tds:IPv4Address>192.0.2.254</tds:IPv4Address>"), std::string::npos)
      << session->sent.back().body;
  EXPECT_EQ(Count(session->sent.back().body, "IPv6Address"), 0u);
  EXPECT_EQ(device->GetNetworkSettings().gateway, "192.0.2.254");

  // The next values the host sends back are the camera's own and send nothing.
  device->ApplyNetworkConfig(device->GetNetworkSettings());
  EXPECT_TRUE(session->pending.empty());
}

// Follows one host change through the template: settings become properties, two are edited, one is
// removed, and the parsed result goes to the device. The camera starts with DHCP on so that OFF is
// a real change.
TEST_F(NetworkSettingsTest, HostTemplateReachesTheCameraAsTheContextHandsItOn) {
  Connect(Interfaces(Manual("192.0.2.10", 24) + "<tt:DHCP>true</tt:DHCP>"));
  // What a context writes for the host, then what the host sends back with a new address and DHCP off;
  // the gateway is left out.
  TiXmlElement input("Input");
  onvif::BuildTemplateValues(input, device->GetNetworkSettings(), onvif::kNetworkConfigTemplate);
  TiXmlElement* values = input.FirstChildElement("Template");
  ASSERT_NE(values, nullptr);
  for (TiXmlElement* p = values->FirstChildElement("Property"); p != nullptr; p = p->NextSiblingElement("Property")) {
    if (std::string(p->Attribute("Name")) == "IPV4") p->SetAttribute("Value", "192.0.2.30");
    if (std::string(p->Attribute("Name")) == "DHCP") p->SetAttribute("Value", "OFF");
  }
  // With the last property gone, the gateway has to come from the current settings passed to
  // ParseTemplateValues. It stays the same, so no gateway request is queued below.
  values->RemoveChild(values->LastChild());

  const auto read =
      onvif::ParseTemplateValues(input, onvif::kNetworkConfigTemplate, device->GetNetworkSettings());
  ASSERT_TRUE(std::holds_alternative<NetworkConfigInfo>(read));
  device->ApplyNetworkConfig(std::get<NetworkConfigInfo>(read));
  ASSERT_EQ(session->PendingKinds(), std::vector<K>{K::TdsSetNetworkInterfaces});
  session->Answer(Envelope("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                           "</tds:SetNetworkInterfacesResponse>"));
  EXPECT_NE(session->sent.back().body.find("<tt:Address>192.0.2.30</tt:Address>"), std::string::npos);
  // The prefix was not edited, so the 24 read from the camera survives the round trip and is sent
  // with the new address.
  EXPECT_NE(session->sent.back().body.find("<tt:PrefixLength>24</tt:PrefixLength>"), std::string::npos);
  EXPECT_EQ(device->GetNetworkSettings(), (NetworkConfigInfo{"192.0.2.30", "192.0.2.1", 24, false}));
}

// The wanted server is the host's setting or, when that is empty, the device's own address; SetNTP
// follows when the camera's server differs from it. The value ending in .300 goes out as a DNS
// name because 300 is no valid part of a dotted address. An IPv6 entry is passed over, so the one
// after it counts. With FromDHCP true the NTPFromDHCP entry counts and the manual one does not.
TEST_F(NetworkSettingsTest, CameraNamingAnotherNtpServerIsToldTheWantedOne) {
  const struct {
    const char* name;
    bool fromDhcp;
    std::string hosts;
    std::string hostSetting;
    std::string cameraServer;  // after the answers
    std::string sentHost;      // the NTPManual of SetNTP; empty when none is sent
  } cases[] = {
      {"dotted", false, NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.50"), "192.0.2.7", "192.0.2.7",
       "<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.7</tt:IPv4Address>"},
      {"name", false, NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.50"), "ntp.example.org", "ntp.example.org",
       "<tt:Type>DNS</tt:Type><tt:DNSname>ntp.example.org</tt:DNSname>"},
      {"not quite dotted", false, NtpHost("NTPManual", "DNS", "DNSname", "ntp.example.org"), "192.0.2.300",
       "192.0.2.300", "<tt:Type>DNS</tt:Type><tt:DNSname>192.0.2.300</tt:DNSname>"},
      {"same name", false, NtpHost("NTPManual", "DNS", "DNSname", "ntp.example.org"), "ntp.example.org",
       "ntp.example.org", ""},
      {"ipv6 skipped", false,
       NtpHost("NTPManual", "IPv6", "IPv6Address", "2001:db8::1") + NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.7"),
       "192.0.2.7", "192.0.2.7", ""},
      {"from dhcp", true,
       NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.50") + NtpHost("NTPFromDHCP", "IPv4", "IPv4Address", "192.0.2.7"),
       "192.0.2.7", "192.0.2.7", ""},
      // Without a host setting the device's own address of its connection is the server.
      {"local address", false, NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.50"), "", "127.0.0.1",
       "<tt:Type>IPv4</tt:Type><tt:IPv4Address>127.0.0.1</tt:IPv4Address>"},
      {"local address already", false, NtpHost("NTPManual", "IPv4", "IPv4Address", "127.0.0.1"), "", "127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    instance.ntpServerAddress = c.hostSetting;
    Connect();
    session->QueueBack(device->MakeRequest(K::TdsGetNTP));
    const ResCode rc = session->Answer(Ntp(c.fromDhcp, c.hosts));
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.name;
    // SetNTP is still unanswered here, yet the device already counts the wanted server as the
    // camera's.
    EXPECT_EQ(device->CameraNtpServer(), c.cameraServer) << c.name;
    if (c.sentHost.empty()) {
      EXPECT_TRUE(session->pending.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(session->PendingKinds(), std::vector<K>{K::TdsSetNTP}) << c.name;
    EXPECT_EQ(session->Answer(Envelope("<tds:SetNTPResponse/>")).status, ResCode::kSuccess) << c.name;
    const std::string& body = session->sent.back().body;
    EXPECT_EQ(session->sent.back().url, kDeviceService);
    // A fixed server needs DHCP off for NTP, and the single NTPManual entry is the wanted server.
    EXPECT_NE(body.find("<tds:FromDHCP>false</tds:FromDHCP>"), std::string::npos) << c.name << "\n" << body;
    EXPECT_EQ(Count(body, "<tds:NTPManual>"), 1u) << c.name << "\n" << body;
    EXPECT_NE(body.find(c.sentHost), std::string::npos) << c.name << "\n" << body;
  }
}

// A server change is acted on once GetNTP has told the device the camera's server. Until then
// OnNtpServerChanged queues nothing; afterwards it queues SetNTP if the wanted server differs. A
// GetNTP fault is neither a failure nor retried, and it leaves the server unknown.
TEST_F(NetworkSettingsTest, NtpFaultsCountAsAnswersAndAHostChangeFollowsAKnownServer) {
  instance.ntpServerAddress = "192.0.2.7";
  Connect();
  // Not known yet: the camera is told once GetNTP has answered.
  device->OnNtpServerChanged();
  EXPECT_TRUE(session->pending.empty());

  session->QueueBack(device->MakeRequest(K::TdsGetNTP));
  const ResCode fault = session->Answer(tessera::testing::Fault("ActionNotSupported"), 500);
  EXPECT_EQ(fault.status, ResCode::kSuccess);
  EXPECT_FALSE(fault.requeue);
  EXPECT_TRUE(device->CameraNtpServer().empty());

  session->QueueBack(device->MakeRequest(K::TdsGetNTP));
  // The camera names the server the host wants, so the server becomes known without a SetNTP.
  session->Answer(Ntp(false, NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.7")));
  EXPECT_TRUE(session->pending.empty());
  device->OnNtpServerChanged();
  EXPECT_TRUE(session->pending.empty()) << "the camera already has it";

  instance.ntpServerAddress = "ntp.example.org";
  device->OnNtpServerChanged();
  ASSERT_EQ(session->PendingKinds(), std::vector<K>{K::TdsSetNTP});
  // Recorded as soon as the request is queued, before the camera has answered.
  EXPECT_EQ(device->CameraNtpServer(), "ntp.example.org");
  // Unlike refused network settings, a refused SetNTP is reported as success.
  EXPECT_EQ(session->Answer(tessera::testing::Fault("InvalidArgVal"), 400).status, ResCode::kSuccess);
  EXPECT_NE(session->sent.back().body.find("<tt:DNSname>ntp.example.org</tt:DNSname>"), std::string::npos);
}

// With the host setting empty and no own address known, there is no server to name. The device
// then queues nothing and keeps the server it last knew the camera to have.
TEST_F(NetworkSettingsTest, NoServerToNameSendsNoEmptyOne) {
  // A device whose connection has not told it its own address yet.
  instance.ntpServerAddress = "192.0.2.7";
  // Built by hand instead of through Connect, after which the device would know its own address.
  device = std::make_unique<TesseraDevice>(1, nullptr, &instance);
  device->SetSessionFactory([this](const onvif::SoapSessionSetup&) {
    auto made = std::make_unique<ScriptedSession>();
    session = made.get();
    return made;
  });
  device->ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
  session->pending.clear();
  session->QueueBack(device->MakeRequest(K::TdsGetNTP));
  // The wanted and the named server agree, so the camera's server becomes known and nothing is
  // queued. Without this step the change below would be ignored for an unknown server, and the
  // test would not reach the case it is about.
  session->Answer(Ntp(false, NtpHost("NTPManual", "IPv4", "IPv4Address", "192.0.2.7")));
  ASSERT_EQ(device->CameraNtpServer(), "192.0.2.7");

  instance.ntpServerAddress.clear();
  device->OnNtpServerChanged();
  EXPECT_TRUE(session->pending.empty());
  EXPECT_EQ(device->CameraNtpServer(), "192.0.2.7");
}

}  // namespace
