// Each operation's answer, read the way a client reads it: XML, a SOAP 1.2 envelope, the right body
// element, and the values the camera's settings and state put there.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "camera_sim.h"
#include "soap_client.h"
#include "soap_request.h"

namespace tessera::camera {
namespace {

using testing::Envelope;
using testing::FindAll;
using testing::FindText;
using testing::ParseAnswer;
using testing::SoapClient;

// The fields are views and own nothing, so the text behind them has to outlive the call. That
// holds for literals and for strings kept in a local variable.
struct Call {
  std::string_view path;
  std::string_view ns;
  std::string_view operation;
  std::string_view inner;
};

// GoogleTest builds a new fixture for each test, so what one test writes to a camera is not seen
// by the next.
class Answers : public ::testing::Test {
 protected:
  int Add(CameraSettings settings = {}) { return sim.AddCamera(std::move(settings)); }

  // The address path and the body's namespace are given separately, because some tests send an
  // operation of one service to the address of another.
  testing::HttpResult Send(int camera, const Call& call) {
    return client.Post("http://127.0.0.1:" + std::to_string(sim.Port(camera)) + std::string(call.path),
                       Envelope(call.ns, call.operation, call.inner));
  }

  // Members are destroyed in reverse order, so the client goes before the simulator it talks to.
  CameraSim sim;
  SoapClient client;
};

constexpr std::string_view kDevice = "/onvif/device_service";
constexpr std::string_view kMedia = "/onvif/media_service";
constexpr std::string_view kMedia2 = "/onvif/media2_service";
constexpr std::string_view kEvents = "/onvif/events_service";
constexpr std::string_view kDeviceIo = "/onvif/deviceio_service";

TEST_F(Answers, EveryOperationAnswersItsResponseElementInItsServiceNamespace) {
  const int camera = Add();
  // All calls go to one camera in this order, so the writes among them act on the state that later
  // calls read. Only the response elements are checked here, not their values. The tokens name
  // what a camera with default settings has, such as a second profile, Profile_0_1, on its first
  // source.
  const Call calls[] = {
      {kDevice, testing::kDeviceNs, "GetSystemDateAndTime", ""},
      {kDevice, testing::kDeviceNs, "SetSystemDateAndTime",
       "<x:DateTimeType>NTP</x:DateTimeType><x:DaylightSavings>false</x:DaylightSavings>"},
      {kDevice, testing::kDeviceNs, "GetDeviceInformation", ""},
      {kDevice, testing::kDeviceNs, "GetNetworkInterfaces", ""},
      {kDevice, testing::kDeviceNs, "GetNetworkProtocols", ""},
      {kDevice, testing::kDeviceNs, "GetNetworkDefaultGateway", ""},
      {kDevice, testing::kDeviceNs, "GetNTP", ""},
      {kDevice, testing::kDeviceNs, "GetServices", "<x:IncludeCapability>true</x:IncludeCapability>"},
      {kDevice, testing::kDeviceNs, "GetCapabilities", "<x:Category>All</x:Category>"},
      {kDevice, testing::kDeviceNs, "GetServiceCapabilities", ""},
      {kDevice, testing::kDeviceNs, "GetRelayOutputs", ""},
      {kMedia, testing::kMediaNs, "GetServiceCapabilities", ""},
      {kMedia, testing::kMediaNs, "GetVideoSources", ""},
      {kMedia, testing::kMediaNs, "GetAudioSources", ""},
      {kMedia, testing::kMediaNs, "GetAudioOutputs", ""},
      {kMedia, testing::kMediaNs, "GetProfiles", ""},
      {kMedia, testing::kMediaNs, "GetStreamUri", "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia, testing::kMediaNs, "GetCompatibleAudioSourceConfigurations",
       "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia, testing::kMediaNs, "AddAudioSourceConfiguration",
       "<x:ProfileToken>Profile_0_0</x:ProfileToken><x:ConfigurationToken>AudioSourceConfig_0</x:ConfigurationToken>"},
      {kMedia, testing::kMediaNs, "GetCompatibleAudioEncoderConfigurations",
       "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia, testing::kMediaNs, "AddAudioEncoderConfiguration",
       "<x:ProfileToken>Profile_0_0</x:ProfileToken><x:ConfigurationToken>AudioEncoderConfig_0</x:ConfigurationToken>"},
      {kMedia, testing::kMediaNs, "GetAudioEncoderConfigurationOptions", ""},
      {kMedia, testing::kMediaNs, "GetAudioDecoderConfigurationOptions", ""},
      {kMedia, testing::kMediaNs, "GetAudioDecoderConfigurations", ""},
      {kMedia, testing::kMediaNs, "SetAudioEncoderConfiguration",
       "<x:Configuration token=\"AudioEncoderConfig_0\"><Encoding>G711</Encoding></x:Configuration>"
       "<x:ForcePersistence>true</x:ForcePersistence>"},
      {kMedia2, testing::kMedia2Ns, "GetServiceCapabilities", ""},
      {kMedia2, testing::kMedia2Ns, "GetProfiles", "<x:Type>All</x:Type>"},
      {kMedia2, testing::kMedia2Ns, "GetStreamUri",
       "<x:Protocol>RTSP</x:Protocol><x:ProfileToken>Profile_0_1</x:ProfileToken>"},
      {kMedia2, testing::kMedia2Ns, "GetAudioSourceConfigurations", "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia2, testing::kMedia2Ns, "GetAudioEncoderConfigurations", "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia2, testing::kMedia2Ns, "GetAudioEncoderConfigurationOptions", ""},
      {kMedia2, testing::kMedia2Ns, "GetAudioDecoderConfigurations", "<x:ProfileToken>Profile_0_0</x:ProfileToken>"},
      {kMedia2, testing::kMedia2Ns, "GetAudioDecoderConfigurationOptions",
       "<x:ConfigurationToken>AudioDecoderConfig_0</x:ConfigurationToken>"},
      {kMedia2, testing::kMedia2Ns, "SetAudioEncoderConfiguration",
       "<x:Configuration token=\"AudioEncoderConfig_0\"><Encoding>PCMU</Encoding></x:Configuration>"},
      {kEvents, testing::kEventsNs, "GetServiceCapabilities", ""},
      {kEvents, testing::kEventsNs, "GetEventProperties", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetServiceCapabilities", ""},
      // The relay list is the device service's element on the device-IO address.
      {kDeviceIo, testing::kDeviceNs, "GetRelayOutputs", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetDigitalInputs", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetDigitalInputConfigurationOptions", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetVideoSources", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetAudioSources", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetAudioOutputs", ""},
  };
  for (const auto& call : calls) {
    // The namespace belongs in the trace because several services share operation names:
    // GetServiceCapabilities alone appears here under five of them.
    SCOPED_TRACE(std::string(call.ns) + " " + std::string(call.operation));
    const auto result = Send(camera, call);
    EXPECT_EQ(result.status, 200);
    const auto answer = ParseAnswer(result.body);
    // This has to be an ASSERT, as the lines below dereference the body element. A failure
    // therefore ends the test and leaves the remaining calls untried.
    ASSERT_NE(answer.body, nullptr) << result.body;
    EXPECT_EQ(LocalName(*answer.body), std::string(call.operation) + "Response");
    // The expected namespace is the one of the request, not one derived from the address.
    // GetRelayOutputs sent to the device-IO address must therefore answer in the device namespace.
    EXPECT_EQ(NamespaceOf(*answer.body), call.ns);
  }
}

// The system time is pinned to midnight UTC and the offset is 3600 + 62 = 3662 seconds, which is 1
// hour, 1 minute and 2 seconds. The answer must read 1:1:2 on the same day, with plain numbers and
// no leading zeros.
TEST_F(Answers, ClockIsTheSystemTimePlusTheOffset) {
  platform::ManualClock clock(platform::SteadyTime(std::chrono::hours(1)), 1'767'225'600'000);  // 2026-01-01
  // Declared after the clock it refers to, so it is destroyed first and never outlives it.
  platform::ScopedClock installed(clock);
  CameraSettings settings;
  settings.clockOffsetSeconds = 3600 + 62;
  const int camera = Add(settings);
  const auto answer = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetSystemDateAndTime", ""}).body);
  // Using at() makes a missing element fail the test with an exception instead of reading past the
  // end of the list.
  const auto* utc = FindAll(answer.body, "UTCDateTime").at(0);
  EXPECT_EQ(FindText(utc, "Year"), "2026");
  EXPECT_EQ(FindText(utc, "Month"), "1");
  EXPECT_EQ(FindText(utc, "Day"), "1");
  EXPECT_EQ(FindText(utc, "Hour"), "1");
  EXPECT_EQ(FindText(utc, "Minute"), "1");
  EXPECT_EQ(FindText(utc, "Second"), "2");
}

TEST_F(Answers, ServiceAddressesPointAtTheCamerasOwnPort) {
  const int camera = Add();
  const std::string root = "http://127.0.0.1:" + std::to_string(sim.Port(camera));
  const auto services = ParseAnswer(
      Send(camera, {kDevice, testing::kDeviceNs, "GetServices", "<x:IncludeCapability>false</x:IncludeCapability>"}).body);
  std::vector<std::string> addresses;
  for (const auto* service : FindAll(services.body, "Service")) addresses.push_back(FindText(service, "XAddr"));
  // The vectors are compared element by element, so the order of the services is part of what is
  // expected, not only their addresses.
  EXPECT_EQ(addresses, (std::vector<std::string>{root + "/onvif/device_service", root + "/onvif/media_service",
                                                 root + "/onvif/media2_service", root + "/onvif/events_service",
                                                 root + "/onvif/deviceio_service"}));
  EXPECT_TRUE(FindAll(services.body, "Capabilities").empty()) << "capabilities only when asked for";

  const auto capabilities = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetCapabilities", ""}).body);
  // The search starts inside the Media element because the DeviceIO element has an XAddr of its
  // own; searching the whole body would not show which service an address belongs to.
  EXPECT_EQ(FindText(FindAll(capabilities.body, "Media").at(0), "XAddr"), root + "/onvif/media_service");
  EXPECT_EQ(FindText(FindAll(capabilities.body, "DeviceIO").at(0), "XAddr"), root + "/onvif/deviceio_service");
}

// Two sources with three profiles each give six profiles, named by source and then by index within
// the source. The RTSP port is set to a value of its own so that the stream address shows where it
// comes from.
TEST_F(Answers, ProfilesFollowTheSourcesAndCodecs) {
  CameraSettings settings;
  settings.videoSources = 2;
  settings.profilesPerSource = 3;
  settings.rtspPort = 8554;
  const int camera = Add(settings);

  const auto media2 = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetProfiles", ""}).body);
  std::vector<std::string> tokens, encodings, sources;
  for (const auto* profile : FindAll(media2.body, "Profiles")) {
    tokens.push_back(profile->Attribute("token"));
    encodings.push_back(FindText(profile, "Encoding"));
    sources.push_back(FindText(profile, "SourceToken"));
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"Profile_0_0", "Profile_0_1", "Profile_0_2", "Profile_1_0",
                                              "Profile_1_1", "Profile_1_2"}));
  // The default codecs are dealt out in the order H264, H265, JPEG. With three profiles per
  // source, both sources end up with the same run.
  EXPECT_EQ(encodings, (std::vector<std::string>{"H264", "H265", "JPEG", "H264", "H265", "JPEG"}));
  EXPECT_EQ(sources[0], "VideoSource_0");
  EXPECT_EQ(sources[3], "VideoSource_1");

  // Media1 cannot name H.265; such a profile comes without an encoder configuration.
  const auto media1 = ParseAnswer(Send(camera, {kMedia, testing::kMediaNs, "GetProfiles", ""}).body);
  const auto profiles = FindAll(media1.body, "Profiles");
  // The indexing below is unchecked, so a wrong count has to stop the test here.
  ASSERT_EQ(profiles.size(), 6u);
  EXPECT_EQ(FindText(profiles[0], "Encoding"), "H264");
  EXPECT_TRUE(FindAll(profiles[1], "VideoEncoderConfiguration").empty());
  EXPECT_EQ(FindText(profiles[2], "Encoding"), "JPEG");
  // Index 4 is Profile_1_1, an H.265 profile of the second source. It lacks an encoder
  // configuration in Media1 but must still name its video source.
  EXPECT_EQ(FindText(profiles[4], "SourceToken"), "VideoSource_1");

  const auto uri = ParseAnswer(Send(camera, {kMedia, testing::kMediaNs, "GetStreamUri",
                                             "<x:ProfileToken>Profile_1_2</x:ProfileToken>"})
                                   .body);
  // The address is made of the configured RTSP port and the profile token as its path.
  EXPECT_EQ(FindText(uri.body, "Uri"), "rtsp://127.0.0.1:8554/Profile_1_2");
  // A token that names no profile must be refused, not simply pasted into an address.
  const auto unknown =
      Send(camera, {kMedia2, testing::kMedia2Ns, "GetStreamUri", "<x:ProfileToken>Profile_9_9</x:ProfileToken>"});
  EXPECT_EQ(unknown.status, 400);
}

TEST_F(Answers, MpegFourProfilesAreNamedAsEachMediaVersionNamesThem) {
  CameraSettings settings;
  // Replaces the default list with one codec, so the first profile is sure to use it.
  settings.codecs = {Codec::kMpeg4};
  const int camera = Add(settings);
  const auto media2 = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetProfiles", ""}).body);
  EXPECT_EQ(FindText(FindAll(media2.body, "Profiles").at(0), "Encoding"), "MPV4-ES");
  const auto media1 = ParseAnswer(Send(camera, {kMedia, testing::kMediaNs, "GetProfiles", ""}).body);
  const auto* profile = FindAll(media1.body, "Profiles").at(0);
  EXPECT_EQ(FindText(profile, "Encoding"), "MPEG4");
  // Media1 also states the MPEG-4 profile in an element of its own, next to the encoding.
  EXPECT_EQ(FindText(profile, "Mpeg4Profile"), "SP");
}

TEST_F(Answers, StreamUrisAreHttpOnlyWhenTheTunnelIsAskedFor) {
  const int camera = Add();
  // Media1 carries the protocol deep inside StreamSetup, while Media2 has it as a direct child of
  // the operation. The two helpers keep that difference out of the table below.
  const auto media1 = [](std::string_view protocol) {
    return "<x:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>" + std::string(protocol) +
           "</tt:Protocol></tt:Transport></x:StreamSetup><x:ProfileToken>Profile_0_1</x:ProfileToken>";
  };
  const auto media2 = [](std::string_view protocol) {
    return "<x:Protocol>" + std::string(protocol) + "</x:Protocol><x:ProfileToken>Profile_0_1</x:ProfileToken>";
  };
  // The inner markup is an owning string because the helpers return theirs by value; a view would
  // point at a destroyed temporary. Only HTTP in Media1 and RtspOverHttp in Media2 change the
  // scheme. The port and path stay the same, and a request that names no protocol gets an rtsp
  // address.
  const struct {
    std::string_view path;
    std::string_view ns;
    std::string inner;
    std::string uri;
  } cases[] = {
      {kMedia, testing::kMediaNs, media1("HTTP"), "http://127.0.0.1:554/Profile_0_1"},
      {kMedia, testing::kMediaNs, media1("RTSP"), "rtsp://127.0.0.1:554/Profile_0_1"},
      {kMedia, testing::kMediaNs, media1("UDP"), "rtsp://127.0.0.1:554/Profile_0_1"},
      {kMedia, testing::kMediaNs, "<x:ProfileToken>Profile_0_1</x:ProfileToken>", "rtsp://127.0.0.1:554/Profile_0_1"},
      {kMedia2, testing::kMedia2Ns, media2("RtspOverHttp"), "http://127.0.0.1:554/Profile_0_1"},
      {kMedia2, testing::kMedia2Ns, media2("RTSP"), "rtsp://127.0.0.1:554/Profile_0_1"},
      {kMedia2, testing::kMedia2Ns, media2("RtspUnicast"), "rtsp://127.0.0.1:554/Profile_0_1"},
  };
  for (const auto& c : cases) {
    const auto answer = ParseAnswer(Send(camera, {c.path, c.ns, "GetStreamUri", c.inner}).body);
    EXPECT_EQ(FindText(answer.body, "Uri"), c.uri) << c.path << " " << c.inner;
  }
}

TEST_F(Answers, SetRequestsChangeWhatLaterAnswersSay) {
  const int camera = Add();
  // These writes run in order on one camera. The relay is written twice, first its state in the
  // device namespace and then its settings in the device-IO namespace, and both must reach the
  // same Relay0.
  const Call sets[] = {
      {kDevice, testing::kDeviceNs, "SetNTP",
       "<x:FromDHCP>false</x:FromDHCP><x:NTPManual><tt:Type>DNS</tt:Type><tt:DNSname>ntp.example</tt:DNSname></x:NTPManual>"},
      {kDevice, testing::kDeviceNs, "SetNetworkDefaultGateway", "<x:IPv4Address>192.0.2.1</x:IPv4Address>"},
      {kDevice, testing::kDeviceNs, "SetNetworkInterfaces",
       "<x:InterfaceToken>eth0</x:InterfaceToken><x:NetworkInterface><tt:IPv4><tt:Manual><tt:Address>192.0.2.5</tt:Address>"
       "<tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></x:NetworkInterface>"},
      {kDevice, testing::kDeviceNs, "SetSystemDateAndTime",
       "<x:DateTimeType>NTP</x:DateTimeType><x:DaylightSavings>false</x:DaylightSavings>"},
      {kDeviceIo, testing::kDeviceNs, "SetRelayOutputState",
       "<x:RelayOutputToken>Relay0</x:RelayOutputToken><x:LogicalState>active</x:LogicalState>"},
      {kDeviceIo, testing::kDeviceIoNs, "SetRelayOutputSettings",
       "<x:RelayOutput token=\"Relay0\"><tt:Properties><tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT5S</tt:DelayTime>"
       "<tt:IdleState>closed</tt:IdleState></tt:Properties></x:RelayOutput>"},
      {kDeviceIo, testing::kDeviceIoNs, "SetDigitalInputConfigurations",
       R"(<x:DigitalInputs token="Input1" IdleState="open"/>)"},
  };
  // Every write has to be accepted first; otherwise a wrong value below could mean either a
  // refused request or one that was accepted and ignored.
  for (const auto& call : sets) EXPECT_EQ(Send(camera, call).status, 200) << call.operation;

  const auto ntp = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetNTP", ""}).body);
  EXPECT_EQ(FindText(ntp.body, "Type"), "DNS");
  EXPECT_EQ(FindText(ntp.body, "DNSname"), "ntp.example");
  const auto gateway = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetNetworkDefaultGateway", ""}).body);
  EXPECT_EQ(FindText(gateway.body, "IPv4Address"), "192.0.2.1");
  const auto interfaces = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetNetworkInterfaces", ""}).body);
  EXPECT_EQ(FindText(interfaces.body, "Address"), "192.0.2.5");
  EXPECT_EQ(FindText(interfaces.body, "PrefixLength"), "24");
  const auto clock = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetSystemDateAndTime", ""}).body);
  EXPECT_EQ(FindText(clock.body, "DateTimeType"), "NTP");
  const auto inputs = ParseAnswer(Send(camera, {kDeviceIo, testing::kDeviceIoNs, "GetDigitalInputs", ""}).body);
  // Input1 is the second input of the list, hence index 1.
  EXPECT_STREQ(FindAll(inputs.body, "DigitalInputs").at(1)->Attribute("IdleState"), "open");
  // The logical state is checked in the simulator's own state, not through an answer. The settings
  // were written after it, so this also shows that a settings write leaves the state alone.
  EXPECT_EQ(sim.State(camera).relays.at(0).logicalState, "active");
  const auto relays = ParseAnswer(Send(camera, {kDeviceIo, testing::kDeviceNs, "GetRelayOutputs", ""}).body);
  EXPECT_EQ(FindText(relays.body, "Mode"), "Monostable");
  EXPECT_EQ(FindText(relays.body, "DelayTime"), "PT5S");
  EXPECT_EQ(FindText(relays.body, "IdleState"), "closed");

  // A request naming an unknown input or relay is refused and changes nothing.
  EXPECT_EQ(Send(camera, {kDeviceIo, testing::kDeviceIoNs, "SetDigitalInputConfigurations",
                          R"(<x:DigitalInputs token="Input0" IdleState="open"/><x:DigitalInputs token="Input7" IdleState="open"/>)"})
                .status,
            400);
  EXPECT_EQ(sim.State(camera).inputs.at(0).idleState, "closed");
  // Relay9 is sent to the device address this time, where the earlier relay writes used the
  // device-IO one. The unknown token must be refused there too.
  EXPECT_EQ(Send(camera, {kDevice, testing::kDeviceNs, "SetRelayOutputState",
                          "<x:RelayOutputToken>Relay9</x:RelayOutputToken><x:LogicalState>inactive</x:LogicalState>"})
                .status,
            400);
}

// The fault a client classifies: code, subcode and HTTP status.
struct FaultSeen {
  long status;
  std::string code;
  std::string subcode;
};

// Relies on the order of a SOAP 1.2 fault: the first Value belongs to the code and the second to
// the subcode nested in it. With env:Receiver and ter:ActionNotSupported, for example, they land
// in code and subcode in that order.
FaultSeen ReadFault(const testing::HttpResult& result) {
  const auto answer = ParseAnswer(result.body);
  FaultSeen seen{result.status, {}, {}};
  // For an answer that is no fault, only the status is filled in. Comparisons of the code and
  // subcode then fail with empty strings, which shows that no fault came back.
  if (answer.body == nullptr || LocalName(*answer.body) != "Fault") return seen;
  const auto values = FindAll(answer.body, "Value");
  if (!values.empty()) seen.code = values[0]->GetText();
  if (values.size() > 1) seen.subcode = values[1]->GetText();
  return seen;
}

TEST_F(Answers, MissingOperationsAndServicesAnswerActionNotSupported) {
  // The status is set to 400 because an unknown operation answers 500 by default; a 400 below
  // therefore shows that the setting is used.
  CameraSettings lean;
  lean.media2 = false;
  lean.deviceIo = false;
  lean.unknownOperationStatus = 400;
  const int camera = Add(lean);
  // Four ways to be missing: an operation that the device service does not know, two services
  // switched off by the settings, and a service namespace that the camera does not have. A client
  // must see the same fault for each of them.
  const Call missing[] = {
      {kDevice, testing::kDeviceNs, "GetSnapshotFrobnicator", ""},
      {kMedia2, testing::kMedia2Ns, "GetProfiles", ""},
      {kDeviceIo, testing::kDeviceIoNs, "GetDigitalInputs", ""},
      {kDevice, "http://www.onvif.org/ver20/ptz/wsdl", "GetNodes", ""},
  };
  for (const auto& call : missing) {
    const auto fault = ReadFault(Send(camera, call));
    EXPECT_EQ(fault.status, 400) << call.operation;
    EXPECT_EQ(fault.code, "env:Receiver") << call.operation;
    EXPECT_EQ(fault.subcode, "ter:ActionNotSupported") << call.operation;
  }
  const auto services = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetServices", ""}).body);
  // Of the five services of a default camera, Media2 and device IO are switched off, which leaves
  // three. The switched-off ones must vanish from the list as well as refuse their calls.
  EXPECT_EQ(FindAll(services.body, "Service").size(), 3u);
  const auto capabilities = ParseAnswer(Send(camera, {kDevice, testing::kDeviceNs, "GetCapabilities", ""}).body);
  EXPECT_TRUE(FindAll(capabilities.body, "DeviceIO").empty());
}

TEST_F(Answers, CapabilitiesOnlyCameraRefusesGetServicesAsConfigured) {
  CameraSettings http405;
  http405.getServices = false;
  // Copied after GetServices was switched off, so both cameras refuse it and differ only in how
  // they do so.
  CameraSettings fault = http405;
  fault.getServicesRefusal = GetServicesRefusal::kFault;
  const int a = Add(http405);
  const int b = Add(fault);
  const Call call{kDevice, testing::kDeviceNs, "GetServices", ""};
  const auto refused = Send(a, call);
  EXPECT_EQ(refused.status, 405);
  // The default refusal is a bare HTTP status with no envelope, so a client has nothing to parse
  // and must go by the status alone.
  EXPECT_TRUE(refused.body.empty());
  const auto seen = ReadFault(Send(b, call));
  // The lean camera's status setting is not used here, so the fault comes with the default 500.
  EXPECT_EQ(seen.status, 500);
  EXPECT_EQ(seen.subcode, "ter:ActionNotSupported");
  // The refusal is limited to GetServices; a client can still fall back to GetCapabilities on the
  // same address.
  EXPECT_EQ(Send(a, {kDevice, testing::kDeviceNs, "GetCapabilities", ""}).status, 200);
}

TEST_F(Answers, ConfiguredFaultsReplaceTheAnswerOfOneOperation) {
  CameraSettings settings;
  // The tr2 prefix in the key limits the fault to Media2, as Media1 has an operation of the same
  // name. GetNTP is given without a prefix.
  settings.faults["tr2:GetProfiles"] = FaultSpec{"env:Receiver", "ter:Action", "broken", 500};
  settings.faults["GetNTP"] = FaultSpec{"env:Sender", "ter:NotAuthorized", "no", 401};
  const int camera = Add(settings);

  const auto media2 = ReadFault(Send(camera, {kMedia2, testing::kMedia2Ns, "GetProfiles", ""}));
  EXPECT_EQ(media2.status, 500);
  EXPECT_EQ(media2.subcode, "ter:Action");
  EXPECT_EQ(Send(camera, {kMedia, testing::kMediaNs, "GetProfiles", ""}).status, 200) << "Media1 is not Media2";
  const auto ntp = ReadFault(Send(camera, {kDevice, testing::kDeviceNs, "GetNTP", ""}));
  EXPECT_EQ(ntp.status, 401);
  EXPECT_EQ(ntp.code, "env:Sender");

  // Changes the settings of a camera that is already running. The next GetNTP must be answered
  // normally, so faults have to be looked up for each request and not fixed when the camera is
  // added.
  sim.Configure(camera, [](CameraSettings& s) { s.faults.clear(); });
  EXPECT_EQ(Send(camera, {kDevice, testing::kDeviceNs, "GetNTP", ""}).status, 200);
}

TEST_F(Answers, RequestsThatAreNoSoap12AreRefusedWithASenderFault) {
  const int camera = Add();
  const std::string url = "http://127.0.0.1:" + std::to_string(sim.Port(camera)) + "/onvif/device_service";
  const std::string soap11 =
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><GetNTP xmlns="http://www.onvif.org/ver10/device/wsdl"/></e:Body></e:Envelope>)";
  // The first body and the empty one fail as XML. The second is well-formed, and its Envelope and
  // Body even have the right local names, but its SOAP 1.1 namespace makes SoapRequest::Parse
  // report kNotSoap12.
  for (const std::string& body : {std::string("<not xml"), soap11, std::string()}) {
    const auto result = client.Post(url, body);
    EXPECT_EQ(result.status, 400) << body;
    // Even when the request could not be read, the refusal must itself be an envelope with a body
    // element, so that a client can parse it like any other answer.
    EXPECT_NE(ParseAnswer(result.body).body, nullptr) << body;
  }
}

}  // namespace
// This test stands outside the unnamed namespace but can still use Answers and the path constants,
// since names in an unnamed namespace are visible in the namespace around it.
TEST_F(Answers, EncoderWritesChangeTheConfigurationsAndProfilesOfBothServices) {
  const int camera = Add();
  // The values are chosen to differ from the defaults where they are read back: quality 3.5, for
  // instance, where an untouched configuration says 5.
  const std::string write =
      R"(<x:Configuration token="VideoEncoderConfig_0_0"><tt:Name>x</tt:Name><tt:Encoding>H264</tt:Encoding>)"
      "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution><tt:Quality>3.5</tt:Quality>"
      "<tt:RateControl><tt:FrameRateLimit>12</tt:FrameRateLimit></tt:RateControl></x:Configuration>";
  EXPECT_EQ(Send(camera, {kMedia2, testing::kMedia2Ns, "SetVideoEncoderConfiguration", write}).status, 200);
  const auto media2 = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetVideoEncoderConfigurations",
                                                "<x:ConfigurationToken>VideoEncoderConfig_0_0</x:ConfigurationToken>"})
                                      .body);
  EXPECT_EQ(FindText(media2.body, "Width"), "640");
  EXPECT_EQ(FindText(media2.body, "Quality"), "3.5");
  EXPECT_EQ(FindText(media2.body, "FrameRateLimit"), "12");
  // Profile_0_0 uses the configuration just written through Media2. Reading it through Media1
  // shows that both services work on one stored configuration, not on a copy each.
  const auto profile = ParseAnswer(
      Send(camera, {kMedia, testing::kMediaNs, "GetProfile", "<x:ProfileToken>Profile_0_0</x:ProfileToken>"}).body);
  EXPECT_EQ(FindText(profile.body, "Quality"), "3.5") << "the Media1 view of the same configuration";
  const auto other = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetProfiles", ""}).body);
  // The second profile uses VideoEncoderConfig_0_1, which was not written, so it must still have
  // the default quality of 5.
  EXPECT_EQ(FindText(FindAll(other.body, "Profiles").at(1), "Quality"), "5") << "other configurations keep theirs";

  // This Media1 write carries only the quality, so it has to be merged into the stored
  // configuration. Replacing the whole of it would lose the width of 640 checked below.
  EXPECT_EQ(
      Send(camera, {kMedia, testing::kMediaNs, "SetVideoEncoderConfiguration",
                    R"(<x:Configuration token="VideoEncoderConfig_0_0"><tt:Quality>8</tt:Quality></x:Configuration>)"
                    "<x:ForcePersistence>true</x:ForcePersistence>"})
          .status,
      200);
  const auto media1 = ParseAnswer(Send(camera, {kMedia, testing::kMediaNs, "GetVideoEncoderConfiguration",
                                                "<x:ConfigurationToken>VideoEncoderConfig_0_0</x:ConfigurationToken>"})
                                      .body);
  EXPECT_EQ(FindText(media1.body, "Quality"), "8");
  EXPECT_EQ(FindText(media1.body, "Width"), "640") << "what the write left out stays";
  // Index 1 is the H.265 profile's configuration. Media1 cannot express that codec, so a write
  // through it is refused even though the token exists.
  EXPECT_EQ(
      Send(camera, {kMedia, testing::kMediaNs, "SetVideoEncoderConfiguration",
                    R"(<x:Configuration token="VideoEncoderConfig_0_1"><tt:Quality>8</tt:Quality></x:Configuration>)"})
          .status,
      400)
      << "an H.265 configuration has no Media1 form";
  // A write never creates a configuration: an unknown token is refused.
  EXPECT_EQ(Send(camera, {kMedia2, testing::kMedia2Ns, "SetVideoEncoderConfiguration",
                          R"(<x:Configuration token="NoSuch"><tt:Quality>1</tt:Quality></x:Configuration>)"})
                .status,
            400);
}

TEST_F(Answers, MetadataConfigurationIsWrittenAndAddedToProfilesOfBothServices) {
  const int camera = Add();
  // The configuration is listed for Profile_0_0 before anything has added it to that profile, so
  // the list gives what the profile could take, not what it already has.
  const auto listed = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetMetadataConfigurations",
                                                "<x:ProfileToken>Profile_0_0</x:ProfileToken>"})
                                      .body);
  ASSERT_EQ(FindAll(listed.body, "Configurations").size(), 1u);
  EXPECT_TRUE(FindAll(listed.body, "Events").empty());

  // The empty Events element matters by its presence alone: before this write the configuration
  // has no such element, afterwards it has one.
  const std::string write =
      R"(<x:Configuration token="MetadataConfig_0"><tt:Name>m</tt:Name><tt:UseCount>0</tt:UseCount>)"
      "<tt:Events/><tt:Multicast/><tt:SessionTimeout>PT60S</tt:SessionTimeout></x:Configuration>";
  EXPECT_EQ(Send(camera, {kMedia2, testing::kMedia2Ns, "SetMetadataConfiguration", write}).status, 200);
  // Media2 has one operation for adding any kind of configuration, so the kind is given in Type
  // next to the token. Media1 uses a separate operation for metadata, which is called further
  // down.
  EXPECT_EQ(Send(camera, {kMedia2, testing::kMedia2Ns, "AddConfiguration",
                          "<x:ProfileToken>Profile_0_0</x:ProfileToken><x:Configuration><x:Type>Metadata</x:Type>"
                          "<x:Token>MetadataConfig_0</x:Token></x:Configuration>"})
                .status,
            200);
  // The write went through Media2 and is read back through Media1, so the events must be kept in
  // state that both services share.
  const auto media1 = ParseAnswer(Send(camera, {kMedia, testing::kMediaNs, "GetCompatibleMetadataConfigurations",
                                                "<x:ProfileToken>Profile_0_0</x:ProfileToken>"})
                                      .body);
  EXPECT_EQ(FindAll(media1.body, "Events").size(), 1u) << "the write gave it events";
  const auto profiles = ParseAnswer(Send(camera, {kMedia2, testing::kMedia2Ns, "GetProfiles", ""}).body);
  EXPECT_EQ(FindAll(FindAll(profiles.body, "Profiles").at(0), "Metadata").size(), 1u);
  // This has to be checked before the Media1 call below adds the same configuration to the second
  // profile; after that call it would no longer hold.
  EXPECT_TRUE(FindAll(FindAll(profiles.body, "Profiles").at(1), "Metadata").empty());
  EXPECT_EQ(Send(camera, {kMedia, testing::kMediaNs, "AddMetadataConfiguration",
                          "<x:ProfileToken>Profile_0_1</x:ProfileToken><x:ConfigurationToken>MetadataConfig_0"
                          "</x:ConfigurationToken>"})
                .status,
            200);
  const auto profile = ParseAnswer(
      Send(camera, {kMedia, testing::kMediaNs, "GetProfile", "<x:ProfileToken>Profile_0_1</x:ProfileToken>"}).body);
  // The configuration already sits in Profile_0_0, so this also shows that two profiles can use it
  // at once.
  EXPECT_EQ(FindAll(profile.body, "MetadataConfiguration").size(), 1u);

  // A camera without a metadata configuration lists none, and it refuses the very write that the
  // first camera accepted, since the token now names nothing.
  CameraSettings none;
  none.metadataConfiguration = false;
  const int bare = Add(none);
  const auto empty = ParseAnswer(Send(bare, {kMedia2, testing::kMedia2Ns, "GetMetadataConfigurations", ""}).body);
  EXPECT_TRUE(FindAll(empty.body, "Configurations").empty());
  EXPECT_EQ(Send(bare, {kMedia2, testing::kMedia2Ns, "SetMetadataConfiguration", write}).status, 400);
}

}  // namespace tessera::camera
