// A device against simulated cameras on 127.0.0.1, over the real sessions, libcurl and the timer queue,
// on a moved clock: the camera's request log shows the connection sequence as the device runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "device/device_doubles.h"
#include "device/simulated_camera_device_test.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "net/curl_request_executor.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "plugin/test_instance.h"
#include "support/loopback.h"
#include "util/delayed_executor.h"

namespace {

using tessera::camera::CameraSettings;
using tessera::testing::ClosedPort;
using tessera::testing::ParseElement;

// Received and RunUntilReceived read the camera's request log from its start, so an operation
// logged once counts as received for good; waiting for a repeat needs ClearRequests first.
// RunUntilReceived watches camera 0, while a test with several cameras passes the index to
// Received.
class DeviceCameraTest : public tessera::testing::SimulatedCameraDeviceTest {
 protected:
  bool Received(const std::string& operation, int camera = 0) const { return Count(camera, operation) > 0; }
  bool RunUntilReceived(const std::string& operation) {
    return RunUntil([&] { return Received(operation); });
  }
};

TEST_F(DeviceCameraTest, SequenceRunsClockIdentityNetworkServicesThenDeviceIoAndMedia2) {
  const int camera = sim.AddCamera(CameraSettings{});
  Connect(sim.Port(camera));
  // GetNTP comes after the profiles, so waiting for it leaves the whole sequence in the log. The
  // copy taken next stays fixed while the checks walk its iterators.
  ASSERT_TRUE(RunUntilReceived("GetNTP")) << ::testing::PrintToString(Operations());
  const auto ops = Operations();
  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetNetworkInterfaces",
                                          "GetNetworkProtocols",  "GetNetworkDefaultGateway", "GetServices",
                                          "SetSystemDateAndTime"};
  // Has to stop the test when the log is short: ops.begin() + start.size() would otherwise step
  // past the end.
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + start.size()), start);
  EXPECT_TRUE(Received("GetServiceCapabilities"));
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetCapabilities"), 0);
  EXPECT_TRUE(Received("GetDigitalInputs"));
  EXPECT_TRUE(Received("GetVideoSources"));
  const auto profiles = std::find(ops.begin(), ops.end(), "GetProfiles");
  ASSERT_NE(profiles, ops.end());
  EXPECT_LT(profiles - ops.begin(), std::find(ops.begin(), ops.end(), "GetNTP") - ops.begin());
  EXPECT_TRUE(device.ProfilesReady());
  EXPECT_FALSE(device.UsesMedia1());
  for (const auto& request : sim.Requests(camera)) {
    // Both media services have an operation of this name, so the SOAP action tells them apart:
    // ver20/media for Media2, ver10/media for Media1.
    if (request.operation == "GetProfiles") {
      EXPECT_NE(request.action.find("ver20/media"), std::string::npos) << request.action;
    }
  }
}

// Each case gets its own camera and device, so no log or device state carries over. Traced for the
// second one: the log holds the five opening queries at 0 to 4, GetServices at 5, which the camera
// refuses, and then GetCapabilities, which leads to the profiles of ver10/media. In the first case
// the option puts GetCapabilities itself at 5.
TEST_F(DeviceCameraTest, OptionsAndRefusalsChooseGetCapabilitiesAndMedia1) {
  const struct {
    const char* options;
    bool getServices;
    const char* discovery;  // the request that follows the network queries
    bool capabilities;      // GetCapabilities is asked
    const char* profiles;   // the media service of GetProfiles
  } cases[] = {
      {"#use_caps=on", true, "GetCapabilities", true, "ver10/media"},
      {"", false, "GetServices", true, "ver10/media"},  // refused with 405, then GetCapabilities
      // With a device-IO service its capabilities lead to the profiles.
      {"#media1=on", true, "GetServices", false, "ver10/media"},
  };
  for (const auto& c : cases) {
    CameraSettings settings;
    settings.getServices = c.getServices;
    const int camera = sim.AddCamera(settings);
    TesseraDevice one{2, nullptr, &instance};
    // Has to precede the element: that one enables the device, and its sessions come from this
    // factory.
    one.SetSessionFactory(onvif::CreateSessionLink);
    one.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"127.0.0.1" + std::string(c.options) +
                                    "\" Port=\"" + std::to_string(sim.Port(camera)) + "\" HttpConfig=\"1\"/>"),
                       true);
    ASSERT_TRUE(loop.RunUntil([&] { return Received("GetNTP", camera); })) << c.options;
    const auto ops = Operations(camera);
    // Index 5 follows the clock, identity, interface, protocol and gateway queries at 0 to 4; at()
    // throws on a shorter log.
    EXPECT_EQ(ops.at(5), c.discovery) << c.options;
    EXPECT_EQ(Received("GetCapabilities", camera), c.capabilities) << c.options;
    for (const auto& request : sim.Requests(camera)) {
      if (request.operation == "GetProfiles") {
        EXPECT_NE(request.action.find(c.profiles), std::string::npos) << c.options << " " << request.action;
      }
    }
  }
}

// The camera's clock runs 3600 seconds ahead and it accepts 60 seconds of difference, so a token
// stamped with the host's own time would be refused. Status 200 on the later requests therefore
// shows that the offset learned from the clock query went into the tokens.
TEST_F(DeviceCameraTest, CameraAheadGetsTokensInItsOwnTime) {
  CameraSettings settings;
  settings.auth = tessera::camera::AuthMode::kWsSecurity;
  settings.password = "pw";
  settings.clockOffsetSeconds = 3600;
  settings.wsSecurityToleranceSeconds = 60;
  const int camera = sim.AddCamera(settings);
  Connect(sim.Port(camera), "#wstoken=on");
  ASSERT_TRUE(RunUntilReceived("GetNetworkInterfaces")) << ::testing::PrintToString(Operations());
  EXPECT_TRUE(host.Logged("127.0.0.1 is 3600 seconds ahead of the server"));
  for (const auto& request : sim.Requests(camera)) {
    if (request.operation == "GetSystemDateAndTime") continue;
    EXPECT_EQ(request.auth, tessera::camera::AuthKind::kWsSecurity) << request.operation;
    EXPECT_EQ(request.status, 200) << request.operation;
  }
}

// The retry is driven by hand: clock.Advance makes the task due and RunDue runs it in the test's
// thread, so the 60 seconds take no real time.
TEST_F(DeviceCameraTest, UnreachableCameraIsTriedAgainAfterSecondsPerConnect) {
  instance.secondsPerConnect = 60;
  Connect(ClosedPort());
  ASSERT_TRUE(loop.RunUntil([&] { return host.Logged("127.0.0.1: Retrying device connection in 60 seconds"); }));
  const auto lines = host.LogLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.rfind("127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - ", 0) == 0;
                         }),
            lines.end());
  ASSERT_FALSE(host.OfClass(4).empty()) << "the status event";
  EXPECT_FALSE(device.HasSession());

  // 59 seconds are one short of secondsPerConnect, so RunDue starts no try; the next second makes
  // it 60 and the session appears.
  clock.Advance(std::chrono::seconds(59));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_FALSE(device.HasSession());
  clock.Advance(std::chrono::seconds(1));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_TRUE(device.HasSession()) << "the next try starts the sequence again";
}

}  // namespace

namespace {

// What the camera is told when the host changes the idle states of its inputs and relays, and what the
// device then reads back and reports.
TEST_F(DeviceCameraTest, HostIdleStatesAreSetOnTheCameraAndReadBack) {
  const int camera = sim.AddCamera(CameraSettings{});
  Connect(sim.Port(camera));
  ASSERT_TRUE(RunUntilReceived("GetNTP")) << ::testing::PrintToString(Operations());
  ASSERT_EQ(device.DigitalInputs().size(), 2u);
  ASSERT_EQ(device.Relays().size(), 1u);
  // Without this the GetDigitalInputs of the connection would end the wait below at once, and the
  // exact list of operations could not match.
  sim.ClearRequests(camera);

  // The false marks a change to a known device, not a new or restored one. Input 0 ends up open
  // from NormallyClosed 0, input 1 closed from NormallyClosed 1, and the relay closed from
  // NormallyLow 1.
  device.ApplyDeviceXml(
      ParseElement("<Device Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(sim.Port(camera)) +
                   "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"><Trigger>"
                   "<Input Number=\"0\" Name=\"Door\" NormallyClosed=\"0\"/><Input Number=\"1\" Name=\"Gate\" "
                   "NormallyClosed=\"1\"/><Output Number=\"0\" Name=\"Siren\" NormallyLow=\"1\"/></Trigger></Device>"),
      false);
  ASSERT_TRUE(RunUntilReceived("GetDigitalInputs")) << ::testing::PrintToString(Operations());
  ASSERT_TRUE(RunUntilReceived("SetRelayOutputSettings")) << ::testing::PrintToString(Operations());
  // Compares the full log: both inputs travel in one SetDigitalInputConfigurations, and the
  // read-back comes last, after the relay.
  EXPECT_EQ(Operations(), (std::vector<std::string>{"SetDigitalInputConfigurations", "SetRelayOutputSettings",
                                                    "GetDigitalInputs"}));
  for (const auto& request : sim.Requests(camera)) EXPECT_EQ(request.status, 200) << request.operation;
  const auto state = sim.State(camera);
  EXPECT_EQ(state.inputs.at(0).idleState, "open");
  EXPECT_EQ(state.inputs.at(1).idleState, "closed") << "sent along unchanged";
  EXPECT_EQ(state.relays.at(0).idleState, "closed");
  EXPECT_EQ(sim.Requests(camera).at(1).target, "/onvif/device_service");

  TiXmlElement devices("Devices");
  const TiXmlElement* trigger = device.WriteDeviceXml(devices)->FirstChildElement("Trigger");
  ASSERT_NE(trigger, nullptr);
  const TiXmlElement* door = trigger->FirstChildElement("Input");
  ASSERT_NE(door, nullptr);
  EXPECT_STREQ(door->Attribute("Name"), "Door");
  EXPECT_STREQ(door->Attribute("NormallyClosed"), "0");
  EXPECT_STREQ(trigger->FirstChildElement("Output")->Attribute("NormallyLow"), "1");
}

}  // namespace
