// A camera whose RTSP server restarts for 12 s while it streams, over interleaved TCP, UDP and the HTTP
// tunnel, through the built library: the host hears of the loss within a second, the stream is opened
// again at once and then as the back-off allows, and once the server is back the frames come again at
// the first open the back-off allows, with the connection announced again.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using std::chrono::seconds;
using WallTime = std::chrono::system_clock::time_point;

constexpr auto kOutage = seconds(12);
constexpr auto kTick = seconds(1);
// With the default SecondsPerConnect of 300, a stream is opened again at most 15 s after the last open
// in the first five minutes.
constexpr auto kLongestBackOff = seconds(15);

struct Route {
  const char* name;
  const char* address;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class RtspRestartTest : public StreamingCameraTest, public ::testing::WithParamInterface<Route> {
 protected:
  static bool IsConnectionEvent(const Received& message, std::string_view connected) {
    return message.messageClass == standin::kEventDocument && message.text.find(connected) != std::string::npos;
  }
  // The arrival of the first message after the time for which the test holds, or none.
  template <typename Test>
  static std::optional<WallTime> FirstAfter(const Record& record, WallTime after, Test test) {
    for (const Received& message : record.messages) {
      if (message.arrival >= after && test(message)) return message.arrival;
    }
    return std::nullopt;
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, RtspRestartTest,
                         ::testing::Values(Route{"Interleaved", "127.0.0.1#transport=rtsp"},
                                           Route{"Udp", "127.0.0.1#transport=udp"},
                                           Route{"Tunnel", "127.0.0.1#transport=http"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RtspRestartTest, TheStreamIsBackAtTheFirstOpenTheBackOffAllowsAfterTheServerReturns) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), GetParam().address)));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 25));

  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.port = media.Port();
  const WallTime lost = std::chrono::system_clock::now();
  media.Stop();
  const WallTime stopped = std::chrono::system_clock::now();
  std::this_thread::sleep_for(kOutage - (stopped - lost));
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  const WallTime back = std::chrono::system_clock::now();
  const std::size_t before = FramesOf(Host().Snapshot(), kFirstChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, before + 25));
  const Record record = Finish();
  const std::string log = LogText(record);

  const auto disconnected =
      FirstAfter(record, lost, [](const Received& m) { return IsConnectionEvent(m, "Connected=\"0\""); });
  ASSERT_TRUE(disconnected.has_value()) << log;
  EXPECT_LT(*disconnected - stopped, kTick) << "the host hears of the loss at once: " << log;
  // The stream had delivered: its first open after the loss is immediate.
  const auto reopened = FirstAfter(record, *disconnected, [](const Received& m) {
    return m.IsLogLine() && m.text.starts_with("Opening Tessera SimCam. RTSP Uri path");
  });
  ASSERT_TRUE(reopened.has_value()) << log;
  EXPECT_LT(*reopened - *disconnected, kTick) << log;
  // Every later open waits for the back-off: none comes at once after a refused one.
  std::vector<WallTime> opens;
  for (const Received& m : record.messages) {
    if (m.arrival > *reopened && m.IsLogLine() && m.text.starts_with("Opening Tessera SimCam. RTSP Uri path"))
      opens.push_back(m.arrival);
  }
  ASSERT_FALSE(opens.empty()) << log;
  for (std::size_t k = 0; k < opens.size(); ++k) {
    EXPECT_GE(opens[k] - (k == 0 ? *reopened : opens[k - 1]), kLongestBackOff - kTick) << log;
  }
  const auto frame = FirstAfter(record, back, [](const Received& m) { return m.messageClass == standin::kVideoFrame; });
  ASSERT_TRUE(frame.has_value());
  EXPECT_LT(*frame - back, kLongestBackOff + kTick) << log;
  const auto connected =
      FirstAfter(record, back, [](const Received& m) { return IsConnectionEvent(m, "Connected=\"1\""); });
  ASSERT_TRUE(connected.has_value()) << "announced again: " << log;
}

}  // namespace
}  // namespace tessera::system_test
