// The connection sequence over a scripted session: each answer is real SOAP read through the binding,
// and the test looks at what the device queues next, what it logs and when it reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/scripted_device_test.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"
#include "util/delayed_executor.h"

namespace {

using K = SoapCallKind;
using tessera::testing::Envelope;
using tessera::testing::ParseElement;
using tessera::testing::ScriptedSession;
using tessera::testing::Service;

// Builds a GetSystemDateAndTime answer whose UTC time falls on a full hour, as minute and second
// are fixed at 0. The numbers go into the XML unchecked, so a month of 13 reaches the binding as
// it stands. DateAnswer(2026, 1, 1, 1) means 01:00:00 UTC on 1 January 2026.
std::string DateAnswer(int year, int month, int day, int hour) {
  return Envelope(
      "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
      "<tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>" +
      std::to_string(hour) + "</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>" +
      std::to_string(year) + "</tt:Year><tt:Month>" + std::to_string(month) + "</tt:Month><tt:Day>" +
      std::to_string(day) + "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
      "</tds:GetSystemDateAndTimeResponse>");
}

// The manufacturer given here is what the first test expects back as the device's oem, so the two
// must change together.
const std::string kDeviceInformation = Envelope(
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>Cam</tds:Model>"
    "<tds:FirmwareVersion>1</tds:FirmwareVersion><tds:SerialNumber>7</tds:SerialNumber><tds:HardwareId>1"
    "</tds:HardwareId></tds:GetDeviceInformationResponse>");

// Each test plays the camera by hand. Enabling the device makes a scripted session, reached
// through the fixture's session pointer, and every answer given to it moves the sequence on.
// Timers run only when a test calls RunDue, and time passes only when it advances the clock.
class ConnectionSequenceTest : public tessera::testing::ScriptedDeviceTest {
 protected:
  // The reconnect tests step the clock by 299 and 1 seconds and look for "300 seconds" in the log,
  // so they depend on this value.
  ConnectionSequenceTest() { instance.secondsPerConnect = 300; }

  void Enable(const std::string& options = "") {
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10" + options + "\"/>"), true);
  }
  // Answers the calls up to the network queries with a camera one hour ahead.
  void ThroughNetworkQueries() {
    // Answer serves the request at the front of the queue, so these five must stay in the order in
    // which the device asks. The last three are empty elements: the camera reports no interfaces,
    // protocols or gateway, and the sequence still goes on to the services.
    session->Answer(DateAnswer(2026, 1, 1, 1));
    session->Answer(kDeviceInformation);
    session->Answer(Envelope("<tds:GetNetworkInterfacesResponse/>"));
    session->Answer(Envelope("<tds:GetNetworkProtocolsResponse/>"));
    session->Answer(Envelope("<tds:GetNetworkDefaultGatewayResponse/>"));
  }
};

TEST_F(ConnectionSequenceTest, ClockIdentityNetworkThenServicesInTheAnswersOrder) {
  Enable();
  ASSERT_NE(session, nullptr);
  // The sequence opens with the date alone; nothing else is queued until the camera's time has
  // been dealt with.
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetSystemDateAndTime});
  ThroughNetworkQueries();
  EXPECT_EQ(session->sent[0].url, "http://192.0.2.10/onvif/device_service");
  // The camera says 01:00:00 while the fixture's clock stands at midnight of the same day, hence
  // 3600 seconds. The session must receive the same offset as the log reports.
  EXPECT_TRUE(host.Logged("192.0.2.10 is 3600 seconds ahead of the server"));
  EXPECT_EQ(session->clockOffset, 3600);
  EXPECT_EQ(device.Identity().oem, "Acme");
  // The service requests need addresses, so GetServices stands alone in the queue until it is
  // answered.
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetServices});

  // The order of the entries matters: Media2, events and device-IO each get a capabilities request
  // in the order listed here. The Media1 entry comes last and adds no request of its own.
  const ResCode rc = session->Answer(Envelope(
      "<tds:GetServicesResponse>" + Service("http://www.onvif.org/ver10/device/wsdl", "http://192.0.2.10/dev") +
      Service("http://www.onvif.org/ver20/media/wsdl", "http://192.0.2.10/media2") +
      Service("http://www.onvif.org/ver10/events/wsdl", "http://192.0.2.10/events") +
      Service("http://www.onvif.org/ver10/deviceio/wsdl", "http://192.0.2.10/io") +
      Service("http://www.onvif.org/ver10/media/wsdl", "http://192.0.2.10/media") + "</tds:GetServicesResponse>"));
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  // No capabilities and no profiles yet: the device-IO answer asks for those.
  EXPECT_EQ(session->PendingKinds(), (std::vector<K>{K::TdsSetSystemDateAndTime, K::Tr2GetServiceCapabilities,
                                                     K::TeveGetServiceCapabilities, K::TmdGetServiceCapabilities,
                                                     K::TeveGetEventProperties, K::TmdGetDigitalInputs}));
  EXPECT_EQ(device.Services().deviceIo, "http://192.0.2.10/io") << "the lower-case namespace counts";
}

// The protocols the camera reports decide which stream transports it can serve: UDP and RTSP need RTSP,
// HTTP needs HTTP or HTTPS, and plain TCP is never offered.
TEST_F(ConnectionSequenceTest, ReportedProtocolsDecideTheStreamTransports) {
  // One NetworkProtocols element. The port is the same for each protocol, so the expected
  // transports follow from name and enabled flag alone.
  const auto protocol = [](const char* name, bool enabled) {
    return std::string("<tds:NetworkProtocols><tt:Name>") + name + "</tt:Name><tt:Enabled>" +
           (enabled ? "true" : "false") + "</tt:Enabled><tt:Port>1</tt:Port></tds:NetworkProtocols>";
  };
  // The four flags stand in the order of the transport numbers checked below: 0 is UDP, 1 is TCP,
  // 2 is RTSP and 3 is HTTP. The third row shows that a protocol listed but disabled does not
  // count: HTTP is named there, yet transport 3 is refused.
  const struct {
    std::string protocols;
    bool udp, tcp, rtsp, http;
  } cases[] = {
      {protocol("HTTP", true) + protocol("RTSP", true), true, false, true, true},
      {protocol("HTTPS", true), false, false, false, true},
      {protocol("RTSP", true) + protocol("HTTP", false), true, false, true, false},
      {"", false, false, false, true},  // a camera that lists none is taken to serve HTTP
  };
  Enable();
  for (const auto& c : cases) {
    // After the close a new sequence waits at its date request, so each row replays the first
    // answers. Protocols must not carry over between rows: the last one expects no RTSP although
    // the row before it reported RTSP.
    device.Close(true);
    session->Answer(DateAnswer(2026, 1, 1, 1));
    session->Answer(kDeviceInformation);
    session->Answer(Envelope("<tds:GetNetworkInterfacesResponse/>"));
    // The transports are settled by this answer already, so the gateway request can stay
    // unanswered.
    session->Answer(Envelope("<tds:GetNetworkProtocolsResponse>" + c.protocols + "</tds:GetNetworkProtocolsResponse>"));
    EXPECT_EQ(device.HasProtocolForTransport(0), c.udp) << c.protocols;
    EXPECT_EQ(device.HasProtocolForTransport(1), c.tcp) << c.protocols;
    EXPECT_EQ(device.HasProtocolForTransport(2), c.rtsp) << c.protocols;
    EXPECT_EQ(device.HasProtocolForTransport(3), c.http) << c.protocols;
  }
}

// A time that cannot be used is no reason to stop. The device logs that it has no timestamp, keeps
// both offsets at 0 and asks for the device information next.
TEST_F(ConnectionSequenceTest, CameraDateThatDoesNotConvertGivesNoCameraTime) {
  Enable();
  // Month 13 is well-formed XML but no calendar date, so reading the answer works and the
  // conversion is what fails.
  session->Answer(DateAnswer(2026, 13, 1, 1));
  EXPECT_TRUE(host.Logged("192.0.2.10 has no timestamp for wsse authentication."));
  EXPECT_EQ(device.ClockOffset(), 0);
  EXPECT_EQ(session->clockOffset, 0);
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetDeviceInformation});
}

TEST_F(ConnectionSequenceTest, RefusedGetServicesGoesOnWithGetCapabilities) {
  Enable();
  ThroughNetworkQueries();
  // An HTTP 405 with an empty body stands for a camera that does not know GetServices.
  const ResCode rc = session->Answer("", 405);
  // With requeue false the refused request is not sent again; GetCapabilities takes its place in
  // the queue.
  EXPECT_FALSE(rc.requeue);
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetCapabilities});
}

TEST_F(ConnectionSequenceTest, GetCapabilitiesQueuesNothingTwiceAndNoMedia1ProfilesUnderMedia2) {
  Enable();
  ThroughNetworkQueries();
  // Media1 is listed before Media2 here, the reverse of the first test, so Media2 has to win
  // whatever the order of the entries.
  session->Answer(Envelope(
      "<tds:GetServicesResponse>" + Service("http://www.onvif.org/ver10/media/wsdl", "http://192.0.2.10/media") +
      Service("http://www.onvif.org/ver20/media/wsdl", "http://192.0.2.10/media2") +
      Service("http://www.onvif.org/ver10/events/wsdl", "http://192.0.2.10/events") + "</tds:GetServicesResponse>"));
  // SetSystemDateAndTime first, then what the services asked for.
  session->Answer(Envelope("<tds:SetSystemDateAndTimeResponse/>"));
  // Everything but GetCapabilities is dropped, for two reasons: the next Answer must reach that
  // request at the front, and whatever is pending afterwards can then only come from its answer.
  session->pending.erase(std::remove_if(session->pending.begin(), session->pending.end(),
                                        [](const auto& call) { return call->kind != K::TdsGetCapabilities; }),
                         session->pending.end());
  const auto before = session->PendingKinds();
  ASSERT_EQ(before, std::vector<K>{K::TdsGetCapabilities});
  // This answer names the events and media services a second time, which is what could lead to
  // doubled requests.
  session->Answer(Envelope(
      "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Events><tt:XAddr>http://192.0.2.10/events</tt:XAddr>"
      "<tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>true"
      "</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>false"
      "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events><tt:Media><tt:XAddr>http://192.0.2.10/media"
      "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>"));
  const auto kinds = session->PendingKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::TrtGetProfiles), 0) << "Media2 serves the profiles";
  // Media2 takes over the profiles but not the audio sources, which are still asked of Media1, and
  // just once.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::TrtGetAudioSources), 1);
}

// The reconnect has two stages. The failure posts a task, and that task closes the device and
// starts the timer of secondsPerConnect. The first RunDue below covers the first stage, the later
// ones the second.
TEST_F(ConnectionSequenceTest, NetworkErrorReconnectsAfterSecondsPerConnect) {
  Enable();
  session->FailTransport(ipcam::kConnectionTimeout);
  EXPECT_TRUE(host.Logged("192.0.2.10: Request: TdsGetSystemDateAndTime  - Network Error : 2 - " +
                     std::string(ipcam::ConnectionStatusText(2))));
  ASSERT_FALSE(host.OfClass(4).empty());
  // The log line and the event carry different numbers for the same timeout: 2 in the log, 10060
  // in the event.
  EXPECT_NE(host.OfClass(4).back().data.find("10060"), std::string::npos);
  EXPECT_TRUE(session->pending.empty());
  // A second failure before the posted reconnect ran posts no second one.
  session->QueueBack(device.MakeRequest(K::TdsGetDeviceInformation));
  session->FailTransport(ipcam::kConnectionTimeout);
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 1u);

  ipcam::GetDelayedExecutor().RunDue();
  // Running the posted task drops the session at once but makes no new one yet, so the count of
  // sessions stays at 1.
  EXPECT_TRUE(host.Logged("192.0.2.10: Closing"));
  EXPECT_TRUE(host.Logged("192.0.2.10: Retrying device connection in 300 seconds"));
  EXPECT_FALSE(device.HasSession());
  EXPECT_EQ(sessionsMade, 1);

  // One second short of the delay nothing may happen; at exactly 300 seconds the timer is due.
  clock.Advance(std::chrono::seconds(299));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(sessionsMade, 1);
  clock.Advance(std::chrono::seconds(1));
  ipcam::GetDelayedExecutor().RunDue();
  ASSERT_EQ(sessionsMade, 2);
  // The new session begins again with the date, not with the request that failed.
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetSystemDateAndTime});
}

// The status event of a failed transfer, and libcurl's own words in a line of their own when it gave some.
TEST_F(ConnectionSequenceTest, NetworkErrorEventCodeAndLibcurlsWords) {
  // The connection status alone does not settle the code. An unknown status gives 2 when libcurl
  // reported an error, as with 6 and 52, but 12000 when its code is 0.
  const struct {
    int32_t connectionStatus;
    int32_t curlCode;
    std::string words;
    const char* code;
  } cases[] = {
      {ipcam::kConnectionFailed, 7, "Failed to connect to 192.0.2.10 port 80", "2"},
      {ipcam::kConnectionTimeout, 28, "", "10060"},
      {ipcam::kConnectionReadError, 56, "Recv failure: Connection reset by peer", "12000"},
      {ipcam::kConnectionUnknown, 6, "Could not resolve host: cam.invalid", "2"},
      {ipcam::kConnectionUnknown, 52, "Empty reply from server", "2"},
      {ipcam::kConnectionUnknown, 0, "", "12000"},  // failed before any transfer
  };
  Enable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curlCode);
    // RunDue is not called in this loop, so the posted reconnect never closes the device and one
    // session serves all rows. Each failure needs a waiting request of its own.
    session->QueueBack(device.MakeRequest(K::TdsGetDeviceInformation));
    // Counting from here shows that each failure sends exactly one event, even when the row before
    // gave the same code, as the two rows with code 2 in succession do.
    const std::size_t events = host.OfClass(4).size();
    NetworkErrorInfo info;
    info.connectionStatus = c.connectionStatus;
    info.curlCode = c.curlCode;
    info.errorText = c.words;
    session->FailTransfer(info);
    ASSERT_EQ(host.OfClass(4).size(), events + 1);
    EXPECT_NE(host.OfClass(4).back().data.find("Status=\"" + std::string(c.code) + "\""), std::string::npos)
        << host.OfClass(4).back().data;
    // The separate log line is expected only with libcurl's text; the rows without words check the
    // event alone.
    if (!c.words.empty()) {
      EXPECT_TRUE(host.Logged("192.0.2.10: " + c.words + " (libcurl code " + std::to_string(c.curlCode) + ")"));
    }
  }
}

// A full timer queue must not leave the device closed for good: a refused reconnect timer connects at once.
TEST_F(ConnectionSequenceTest, ARefusedReconnectTimerConnectsAtOnce) {
  Enable();
  session->FailTransport(ipcam::kConnectionTimeout);
  ipcam::GetDelayedExecutor().SetLimit(0, 1);  // the posted reconnect fills the queue while it runs
  ipcam::GetDelayedExecutor().RunDue();
  // The line about 300 seconds is logged before the timer is refused, so it appears although the
  // device does not wait.
  EXPECT_TRUE(host.Logged("192.0.2.10: Retrying device connection in 300 seconds"));
  EXPECT_FALSE(device.IsReconnectScheduled());
  // The clock has not moved, so the second session was made within that same RunDue.
  ASSERT_EQ(sessionsMade, 2);
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetSystemDateAndTime});
}

// RequestRestart and StartOver share one pending restart. Three calls leave a single task, which
// closes and reconnects the device later, outside the handling of the answer.
TEST_F(ConnectionSequenceTest, RestartsAskedByManyStreamsCloseTheDeviceOnce) {
  Enable();
  ASSERT_EQ(sessionsMade, 1);
  device.RequestRestart();
  device.RequestRestart();
  ResCode rc;
  device.StartOver(rc);
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 1u) << "one pending restart for all of them";
  EXPECT_TRUE(device.HasSession()) << "nothing closes while the answer is being handled";
  // No time has to pass for a requested restart, unlike the reconnect after a network error.
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(sessionsMade, 2);
  EXPECT_EQ(session->PendingKinds(), std::vector<K>{K::TdsGetSystemDateAndTime});
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 0u);
}

TEST_F(ConnectionSequenceTest, DeletedDeviceLeavesNoRestartBehind) {
  // A device of its own, so that it can be destroyed in the middle of the test while the fixture's
  // device lives on.
  auto other = std::make_unique<TesseraDevice>(2, nullptr, &instance);
  other->RequestRestart();
  ASSERT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 1u);
  other.reset();
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 0u) << "the restart goes with its device";
  // A task left behind would now run against a destroyed device, so this call has to find nothing
  // to do.
  ipcam::GetDelayedExecutor().RunDue();
}

TEST_F(ConnectionSequenceTest, DisablingCancelsThePendingReconnect) {
  Enable();
  session->FailTransport(ipcam::kConnectionFailed);
  // This turns the posted task into the waiting timer; without it there would be no scheduled
  // reconnect to cancel.
  ipcam::GetDelayedExecutor().RunDue();
  ASSERT_TRUE(device.IsReconnectScheduled());
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.10\"/>"), false);
  EXPECT_FALSE(device.IsReconnectScheduled());
  // Twice the delay, so a timer that had survived would certainly have fired.
  clock.Advance(std::chrono::seconds(600));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(sessionsMade, 1);
}

// The delay is held between 5 and 86400 seconds, which is one day. A value of 0 becomes 5, so a
// device that keeps failing does not reconnect without pause, and even the largest 32-bit value
// waits no longer than a day.
TEST(ReconnectDelay, SecondsPerConnectIsHeldToASaneRange) {
  const struct {
    uint32_t given;
    uint32_t used;
  } cases[] = {{0, 5}, {300, 300}, {5'000'000, 86400}, {0xffffffff, 86400}};
  for (const auto& c : cases) EXPECT_EQ(tessera::device::ReconnectDelaySeconds(c.given), c.used) << c.given;
}

// A bank beyond the camera's sources cannot be mended by reconnecting: the first time the device
// restarts at once, the same fault on the next connection waits "SecondsPerConnect".
TEST_F(ConnectionSequenceTest, RepeatedConfigurationFaultWaitsBeforeTheNextTry) {
  tessera::testing::RecordingContextFactory contexts;
  device.SetContextFactory(&contexts);
  Enable("#bank=4");
  // The answer names a single video source, S, so the bank asked for in the address has nothing to
  // match.
  const std::string profiles = Envelope(
      "<trt:GetProfilesResponse><trt:Profiles token=\"P\" fixed=\"true\"><tt:Name>P</tt:Name>"
      "<tt:VideoSourceConfiguration token=\"V\"><tt:Name>V</tt:Name><tt:UseCount>1</tt:UseCount>"
      "<tt:SourceToken>S</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"640\" height=\"480\"/>"
      "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"E\"><tt:Name>E</tt:Name>"
      "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>"
      "</trt:Profiles></trt:GetProfilesResponse>");
  // Jumps straight to the profiles instead of playing the whole sequence. It looks session up anew
  // on each call, so the second call works on the session made by the restart.
  const auto answerProfiles = [&] {
    session->pending.clear();
    session->QueueBack(device.MakeRequest(K::TrtGetProfiles));
    return session->Answer(profiles);
  };
  ResCode rc = answerProfiles();
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_TRUE(host.Logged("192.0.2.10: Unable to configure input 0 with profiles"));
  EXPECT_TRUE(session->PendingKinds().empty()) << "nothing more goes out before the restart";
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(sessionsMade, 2) << "the first time it restarts at once";

  // The log is emptied so that the retry line below can only come from the second fault.
  host.Clear();
  answerProfiles();
  ipcam::GetDelayedExecutor().RunDue();
  // The device remembers the fault across the restart. The same answer now leads to the timer, and
  // the session count stays at 2 until 300 seconds have passed.
  EXPECT_EQ(sessionsMade, 2);
  EXPECT_TRUE(host.Logged("192.0.2.10: Retrying device connection in 300 seconds"));
  clock.Advance(std::chrono::seconds(300));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(sessionsMade, 3);
}

}  // namespace

namespace {

// The port is left out where it is the usual one for the mode: 80 in mode 1, 443 in mode 4. Mode 2
// ignores the port given, an address with a port of its own keeps it, and a full URL is used as it
// stands.
TEST(DeviceServiceUrl, PortPartFollowsTheModeAndTheAddress) {
  const struct {
    const char* address;
    const char* mode;
    const char* port;
    const char* url;
  } cases[] = {
      {"192.0.2.10", "1", "80", "http://192.0.2.10/onvif/device_service"},
      {"192.0.2.10", "1", "8080", "http://192.0.2.10:8080/onvif/device_service"},
      {"192.0.2.10", "4", "443", "http://192.0.2.10/onvif/device_service"},
      {"192.0.2.10", "4", "8443", "http://192.0.2.10:8443/onvif/device_service"},
      {"192.0.2.10", "2", "8080", "http://192.0.2.10/onvif/device_service"},
      {"192.0.2.10:81", "4", "8443", "http://192.0.2.10:81/onvif/device_service"},
      {"http://192.0.2.10/x", "1", "8080", "http://192.0.2.10/x"},
  };
  tessera::testing::FakeHost host;
  for (const auto& c : cases) {
    // A new device per row keeps mode and port from carrying over. It stays disabled, since the
    // URL is worked out without a connection.
    TesseraDevice device(1, nullptr, nullptr);
    device.ApplyDeviceXml(ParseElement(std::string("<Device Enabled=\"0\" ipAddress=\"") + c.address +
                                       "\" HttpConfig=\"" + c.mode + "\" Port=\"" + c.port + "\"/>"),
                          true);
    EXPECT_EQ(device.DeviceServiceUrl(), c.url) << c.address << " mode " << c.mode << " port " << c.port;
  }
}

TEST(DeviceStatus, OwnerTokenAndErrorStatus) {
  tessera::testing::FakeHost host;
  TesseraDevice device(1, nullptr, nullptr);
  // Ownership goes by token and is not counted. Token 5 may acquire again while it holds the
  // device, a release by 7 changes nothing, and a single release by 5 frees it although 5 acquired
  // twice.
  EXPECT_TRUE(device.TryAcquire(5));
  EXPECT_FALSE(device.TryAcquire(7));
  EXPECT_TRUE(device.TryAcquire(5));
  device.Release(7);
  EXPECT_FALSE(device.TryAcquire(7));
  device.Release(5);
  EXPECT_TRUE(device.TryAcquire(7));

  // Events sent so far are dropped, so the counts below start from zero.
  host.Clear();
  device.SetErrorStatus(ipcam::TransportStatus(401));
  device.SetErrorStatus(ipcam::TransportStatus(401));
  EXPECT_EQ(host.OfClass(4).size(), 1u) << "the same status twice sends one event";
  // Clearing the status sends no event; it just puts the stored value back to -1.
  device.SetErrorStatus(ipcam::TransportStatus::None());
  EXPECT_EQ(host.OfClass(4).size(), 1u);
  EXPECT_EQ(device.ErrorStatus(), -1);
}

}  // namespace
