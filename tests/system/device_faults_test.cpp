// Cameras that answer the connection sequence in ways nobody here wrote: another element than the one
// asked for, an answer past the size cap, an empty HTTP 400, options a host joins with '&'. Each costs
// that camera only what it must, is said once in the log and reaches the host as a status, and the
// device goes on or connects again later; none is left silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tessera::camera::CameraSettings;
using tessera::camera::OddAnswer;
using Clock = std::chrono::system_clock;

constexpr int kSecondsPerConnect = 5;

std::size_t LinesContaining(const Record& record, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(record.messages.begin(), record.messages.end(), [&](const Received& m) {
    return m.IsLogLine() && m.text.find(text) != std::string::npos;
  }));
}

// The statuses the host was sent for the device, in order.
std::vector<std::string> StatusesOf(const Record& record, int device) {
  const std::string element = "<Device Number=\"" + std::to_string(device) + "\"";
  constexpr std::string_view kStatus = " Status=\"";
  std::vector<std::string> out;
  for (const Received& m : record.messages) {
    if (m.messageClass != standin::kEventDocument || m.text.find(element) == std::string::npos) continue;
    const auto begin = m.text.find(kStatus);
    if (begin == std::string::npos) continue;
    const auto value = begin + kStatus.size();
    out.push_back(m.text.substr(value, m.text.find('"', value) - value));
  }
  return out;
}

class DeviceFaultTest : public StreamingCameraTest {
 protected:
  // The library started with the shortest wait before a device connects again.
  void StartQuickReconnect() {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" +
                                 std::to_string(kSecondsPerConnect) + "\"/></Server></Servers></Nexo>"));
  }
  std::vector<std::string> Operations(int camera) const {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(camera)) out.push_back(request.operation);
    return out;
  }
  int Count(int camera, std::string_view operation) const {
    const auto ops = Operations(camera);
    return static_cast<int>(std::count(ops.begin(), ops.end(), operation));
  }
  bool WaitForCameraCount(int camera, std::string_view operation, int count) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, kWaitLimit, [&] {
      lock.unlock();
      const bool done = Count(camera, operation) >= count;
      lock.lock();
      return done;
    });
  }
};

// A host that writes the options of a device joined by a bare '&' (not "&amp;") means the character:
// both options act, as they do when joined by '#' or by "&amp;".
TEST_F(DeviceFaultTest, OptionsJoinedByAnAmpersandAllApply) {
  const std::string joins[] = {"#", "&amp;", "&"};
  for (int i = 0; i < 3; ++i) sim.AddCamera(CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  std::string devices;
  for (int i = 0; i < 3; ++i)
    devices += DeviceElement(i + 1, sim.Port(i), "127.0.0.1#use_caps=on" + joins[i] + "wstoken=on");
  ASSERT_NO_FATAL_FAILURE(Configure(devices));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitForCameraCount(i, "GetProfiles", 1)) << joins[i];
  CloseAndJoin();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(joins[i]);
    EXPECT_EQ(Count(i, "GetServices"), 0) << "use_caps=on asks GetCapabilities";
    EXPECT_GE(Count(i, "GetCapabilities"), 1);
    const auto requests = sim.Requests(i);
    const auto information = std::find_if(requests.begin(), requests.end(),
                                          [](const auto& r) { return r.operation == "GetDeviceInformation"; });
    ASSERT_NE(information, requests.end());
    EXPECT_EQ(information->auth, tessera::camera::AuthKind::kWsSecurity) << "wstoken=on sends the token at once";
  }
}

// An answer past the 16 MiB cap is a failed transfer: one line says it was too large, the host hears a
// status, and the device connects again after "SecondsPerConnect" rather than fetching it every 30 s. No
// SOAP fault that the camera never sent is reported.
TEST_F(DeviceFaultTest, AnswerOverTheCapFailsTheConnectionLikeANetworkError) {
  CameraSettings settings;
  settings.oddAnswers["GetDeviceInformation"] = OddAnswer::kOversized;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartQuickReconnect());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForCameraCount(0, "GetDeviceInformation", 2)) << ::testing::PrintToString(Operations(0));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  const std::string log = LogText(record);

  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetSystemDateAndTime",
                                          "GetDeviceInformation"};
  const auto ops = Operations(0);
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 4), start) << "connected again from the start";
  const auto requests = sim.Requests(0);
  const auto gap = requests[2].arrival - requests[1].arrival;
  EXPECT_GE(gap, std::chrono::seconds(kSecondsPerConnect) - std::chrono::milliseconds(500));
  EXPECT_LT(gap, std::chrono::seconds(kSecondsPerConnect * 3)) << "not after the 30 s of a requeued call";

  EXPECT_GE(LinesContaining(record, "TdsGetDeviceInformation: the answer from http://127.0.0.1:"), 1u) << log;
  EXPECT_EQ(LinesContaining(record, "is larger than 16777216 bytes and was dropped"),
            LinesContaining(record, "Request: TdsGetDeviceInformation  - Network Error : 11 - Answer Too Large"))
      << log;
  EXPECT_GE(record.LinesStartingWith("127.0.0.1: Retrying device connection in 5 seconds"), 1u) << log;
  EXPECT_EQ(LinesContaining(record, " fault: "), 0u) << log;
  EXPECT_EQ(LinesContaining(record, "End of file"), 0u) << log;
  EXPECT_EQ(LinesContaining(record, "libcurl code"), 0u) << log;
  const auto statuses = StatusesOf(record, 1);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "12000"), statuses.end()) << log;
}

}  // namespace
}  // namespace tessera::system_test
