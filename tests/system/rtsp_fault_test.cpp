// A simulated camera whose RTSP server misbehaves, through the built library: each session is torn down
// once however it ends, a refused DESCRIBE ends the stream at once and reaches the host, and the log names
// what went wrong with a description too large to take or with H.264 fragments that never end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "scripted_rtsp_camera.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using Media = ScriptedRtspCamera::Media;
using Script = ScriptedRtspCamera::Script;
using std::chrono::seconds;

// The host's SecondsPerConnect below: the shortest wait between two opens of a stream.
constexpr auto kBackOff = seconds(5);
constexpr auto kMediaTimeout = seconds(10);
constexpr auto kTick = seconds(1);
constexpr const char kContextLine[] = "127.0.0.1: Context Tessera SimCam. ";

class RtspFaultTest : public StreamingCameraTest {
 protected:
  // The library streaming a camera whose stream URIs name the scripted server.
  void Start(const ScriptedRtspCamera& rtsp, int secondsPerConnect = 5) {
    tessera::camera::CameraSettings settings = StreamingCamera();
    settings.rtspPort = rtsp.Port();
    sim.AddCamera(settings);
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" +
                                 std::to_string(secondsPerConnect) + "\"/></Server></Servers></Nexo>"));
    ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0))));
  }
  // Polls the condition until it holds, at most the limit.
  static bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static std::size_t CountOf(const std::vector<ScriptedRtspCamera::Request>& requests, int connection) {
    std::size_t count = 0;
    for (const auto& request : requests) count += request.connection == connection ? 1 : 0;
    return count;
  }
  // The first message for which the test holds, or none.
  static const Received* First(const Record& record, const std::function<bool(const Received&)>& test) {
    for (const Received& message : record.messages) {
      if (test(message)) return &message;
    }
    return nullptr;
  }
};

struct CloseCase {
  const char* name;
  bool deleteDevice;  // otherwise the silent stream is closed by its media watchdog and opened again
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class TeardownTest : public RtspFaultTest, public ::testing::WithParamInterface<CloseCase> {};

INSTANTIATE_TEST_SUITE_P(Closes, TeardownTest,
                         ::testing::Values(CloseCase{"DeviceDeleted", true}, CloseCase{"MediaTimedOut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TeardownTest, EachSessionIsTornDownOnceAndTheNextOpensAtOnce) {
  ScriptedRtspCamera rtsp(Script{});
  ASSERT_NE(rtsp.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start(rtsp));
  ASSERT_TRUE(WaitUntil([&] { return !rtsp.Requests("PLAY").empty(); })) << LogText(Host().Snapshot());

  if (GetParam().deleteDevice) {
    ASSERT_NO_FATAL_FAILURE(Configure("<Device Number=\"1\" ipAddress=\"\"/>"));
    ASSERT_TRUE(WaitUntil([&] { return !rtsp.Requests("TEARDOWN").empty(); }));
    // Room for a second one to come.
    std::this_thread::sleep_for(kTick);
  } else {
    // The watchdog's close, then the next session on a connection of its own. The two connections are served
    // apart, so the new one's OPTIONS may be recorded before the old one's TEARDOWN.
    ASSERT_TRUE(WaitUntil([&] {
      return CountOf(rtsp.Requests("OPTIONS"), 2) >= 1 && !rtsp.Requests("TEARDOWN").empty();
    })) << LogText(Host().Snapshot());
  }
  const Record record = Finish();
  const std::vector<ScriptedRtspCamera::Request> teardowns = rtsp.Requests("TEARDOWN");
  ASSERT_EQ(CountOf(teardowns, 1), 1u) << "the first session's TEARDOWNs";
  EXPECT_EQ(teardowns.front().session, "5E551");
  if (!GetParam().deleteDevice) {
    const auto reopened = rtsp.Requests("OPTIONS");
    const auto next = std::find_if(reopened.begin(), reopened.end(), [](const auto& r) { return r.connection == 2; });
    ASSERT_NE(next, reopened.end());
    EXPECT_LT(next->arrival - teardowns.front().arrival, kTick) << "the back-off had passed: the stream opens again";
    EXPECT_EQ(record.LinesStartingWith(std::string(kContextLine) + "Media open but data timed out"), 1u);
  }
}

// A camera that closes the connection once it has answered the TEARDOWN, while the next open waits for the
// back-off (longer than the media time-out here): that open still comes, on a connection of its own.
TEST_F(RtspFaultTest, AConnectionClosedAfterTheTeardownLeavesTheNextOpenToTheBackOff) {
  constexpr int kLongBackOff = 12;
  Script script;
  script.closeAfterTeardown = true;
  ScriptedRtspCamera rtsp(script);
  ASSERT_NE(rtsp.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start(rtsp, kLongBackOff));
  ASSERT_TRUE(
      WaitUntil([&] { return CountOf(rtsp.Requests("OPTIONS"), 2) >= 1; }, kMediaTimeout + seconds(kLongBackOff)))
      << LogText(Host().Snapshot());
  const Record record = Finish();
  const std::string log = LogText(record);
  const auto options = rtsp.Requests("OPTIONS");
  ASSERT_EQ(CountOf(options, 1), 1u);
  const auto next = std::find_if(options.begin(), options.end(), [](const auto& r) { return r.connection == 2; });
  ASSERT_NE(next, options.end());
  EXPECT_LT(next->arrival - options.front().arrival, seconds(kLongBackOff) + kTick) << log;
  EXPECT_EQ(record.LinesStartingWith(std::string(kContextLine) + "Media open but data timed out"), 1u) << log;
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Stream closed (0 : Stream Torndown)"), 1u)
      << log;
}

TEST_F(RtspFaultTest, ADescribeAnswered503EndsTheStreamAtOnceAndTheBackOffPacesTheNext) {
  Script script;
  script.describeStatus = 503;
  script.describeReason = "Service Unavailable";
  ScriptedRtspCamera rtsp(script);
  ASSERT_NE(rtsp.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start(rtsp));
  ASSERT_TRUE(WaitUntil([&] { return rtsp.Requests("DESCRIBE").size() >= 2; })) << LogText(Host().Snapshot());
  const Record record = Finish();
  const std::string log = LogText(record);

  const auto describes = rtsp.Requests("DESCRIBE");
  EXPECT_GE(describes[1].arrival - describes[0].arrival, kBackOff - kTick) << log;
  EXPECT_LT(describes[1].arrival - describes[0].arrival, kMediaTimeout) << "not left to the media watchdog: " << log;
  // Recorded as every refused DESCRIBE is; only a refused SETUP is a status for the host.
  const Received* refused = First(record, [](const Received& m) {
    return m.IsLogLine() && m.text.starts_with("Tessera SimCam: [503] RTSP DESCRIBE: Service Unavailable.");
  });
  ASSERT_NE(refused, nullptr) << log;
  EXPECT_LT(refused->arrival - describes[0].arrival, kTick);
  EXPECT_EQ(First(record,
                  [](const Received& m) {
                    return m.messageClass == standin::kEventDocument &&
                           m.text.find("Status=\"503\"") != std::string::npos;
                  }),
            nullptr)
      << log;
  EXPECT_GE(record.LinesStartingWith(std::string(kContextLine) +
                                     "Media stream ended: DESCRIBE answered 503. Close and retry"),
            1u)
      << log;
  EXPECT_EQ(record.LinesStartingWith(std::string(kContextLine) + "Media open but data timed out"), 0u) << log;
}

TEST_F(RtspFaultTest, ADescriptionOverTheLimitIsLoggedAsTooLarge) {
  Script script;
  script.description = ScriptedRtspCamera::Description(70 * 1024);
  ScriptedRtspCamera rtsp(script);
  ASSERT_NE(rtsp.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start(rtsp));
  const std::string tooLarge = "Tessera SimCam: [-1] RTSP DESCRIBE: The session description is too large: " +
                               std::to_string(script.description.size()) + " bytes, at most 65536.";
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(tooLarge) >= 1; }))
      << LogText(Host().Snapshot());
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: [-1] RTSP DESCRIBE: The answer is not a session description"),
            0u);
  EXPECT_TRUE(rtsp.Requests("SETUP").empty());
}

TEST_F(RtspFaultTest, FragmentsThatNeverEndAreLoggedOncePerSession) {
  Script script;
  script.media = Media::kEndlessFragments;
  ScriptedRtspCamera rtsp(script);
  ASSERT_NE(rtsp.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start(rtsp));
  const std::string timedOut = std::string(kContextLine) + "Media open but data timed out";
  // The session runs until its watchdog, while one unit after another grows past the limit.
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(timedOut) >= 1; }))
      << LogText(Host().Snapshot());
  const Record record = Finish();
  std::size_t noticed = 0;
  for (const Received& message : record.messages) {
    if (!message.IsLogLine()) continue;
    if (message.text.starts_with(timedOut)) break;
    if (message.text.starts_with("Tessera SimCam: H.264 fragments never end: a picture's unit passed 4194304 bytes"))
      ++noticed;
  }
  EXPECT_EQ(noticed, 1u) << LogText(record);
}

}  // namespace
}  // namespace tessera::system_test
