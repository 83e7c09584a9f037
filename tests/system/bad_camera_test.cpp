// Three cameras in one document: one streams, the RTSP port of the second answers with bytes that are no
// RTSP, the RTSP port of the third refuses connections. The bad two cost only themselves: the good channel
// keeps every frame, the garbled stream is timed out and the refused one ended at once, each is opened
// again when the back-off allows, and nothing falls over.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/loopback.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using tessera::testing::ClosedPort;
using tessera::testing::LocalPort;
using tessera::testing::LoopbackAddress;

constexpr uint64_t kGoodChannel = kFirstChannel;
constexpr uint64_t kGarbageChannel = 0x1a0200;
constexpr uint64_t kDeadChannel = 0x1a0300;
constexpr std::size_t kGarbageBytes = 4096;
// An open stream that brings no data for this long is closed and opened again.
constexpr auto kMediaTimeout = std::chrono::seconds(10);
// The loop checks its streams once a second.
constexpr auto kTick = std::chrono::seconds(1);
// The host's SecondsPerConnect below: the back-off between two opens of a stream that brought nothing.
constexpr auto kBackOff = std::chrono::seconds(5);

// Answers every connection on 127.0.0.1 with the same run of pseudo-random bytes, then reads whatever
// comes until the client closes.
class GarbageServer {
 public:
  GarbageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0)
      return;
    port_ = LocalPort(listener_);
    uint32_t state = 0x2545F491;
    for (std::size_t k = 0; k < kGarbageBytes; ++k) {
      state = state * 1664525u + 1013904223u;
      garbage_.push_back(static_cast<uint8_t>(state >> 24));
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~GarbageServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int client : clients_) close(client);
    if (listener_ >= 0) close(listener_);
  }
  GarbageServer(const GarbageServer&) = delete;
  GarbageServer& operator=(const GarbageServer&) = delete;

  uint16_t Port() const { return port_; }
  std::vector<SteadyTime> Accepts() const {
    const std::lock_guard lock(mutex_);
    return accepts_;
  }

 private:
  void Run() {
    constexpr int kPollMs = 50;
    std::vector<uint8_t> sink(4096);
    while (!stop_) {
      std::vector<pollfd> watched{{listener_, POLLIN, 0}};
      for (int client : clients_) watched.push_back({client, POLLIN, 0});
      if (poll(watched.data(), watched.size(), kPollMs) <= 0) continue;
      for (std::size_t k = 1; k < watched.size(); ++k) {
        if (watched[k].revents == 0) continue;
        if (recv(watched[k].fd, sink.data(), sink.size(), 0) > 0) continue;
        close(watched[k].fd);
        std::erase(clients_, watched[k].fd);
      }
      if ((watched[0].revents & POLLIN) == 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      {
        const std::lock_guard lock(mutex_);
        accepts_.push_back(std::chrono::steady_clock::now());
      }
      // The client's socket buffer takes these few kilobytes whole.
      (void)send(client, garbage_.data(), garbage_.size(), MSG_NOSIGNAL);
      clients_.push_back(client);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<uint8_t> garbage_;
  std::vector<int> clients_;  // the server thread's own
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<SteadyTime> accepts_;
  std::thread thread_;
};

class BadCameraTest : public StreamingCameraTest {
 protected:
  // When the host received each log line that starts with the prefix.
  static std::vector<std::chrono::system_clock::time_point> LineTimes(const Record& record, std::string_view prefix) {
    std::vector<std::chrono::system_clock::time_point> times;
    for (const Received& message : record.messages) {
      if (message.IsLogLine() && message.text.starts_with(prefix)) times.push_back(message.arrival);
    }
    return times;
  }
  int AddCamera(const std::string& model, uint16_t rtspPort) {
    tessera::camera::CameraSettings settings = StreamingCamera();
    settings.identity.model = model;
    settings.rtspPort = rtspPort;
    return sim.AddCamera(settings);
  }
};

TEST_F(BadCameraTest, GarbageAndRefusedStreamsAreRetriedWhileTheGoodChannelKeepsEveryFrame) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(DecodeClip());
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  GarbageServer garbage;
  ASSERT_NE(garbage.Port(), 0);
  const uint16_t refusing = ClosedPort();
  ASSERT_NE(refusing, 0);
  const int good = AddCamera("Good", media.Port());
  const int noise = AddCamera("Garbage", garbage.Port());
  const int dead = AddCamera("Dead", refusing);

  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // The shortest wait between two opens of a stream, so that the retry follows the media time-out.
  ASSERT_NO_FATAL_FAILURE(
      Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server></Servers></Nexo>"));
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(good)) + DeviceElement(2, sim.Port(noise)) +
                                    DeviceElement(3, sim.Port(dead))));
  const char kGarbageTimedOut[] = "127.0.0.1: Context Tessera Garbage. Media open but data timed out. Close and retry";
  const char kDeadTimedOut[] = "127.0.0.1: Context Tessera Dead. Media open but data timed out. Close and retry";
  const char kDeadEnded[] = "127.0.0.1: Context Tessera Dead. Media stream ended: the connection could not be opened";
  const char kDeadRefused[] = "Tessera Dead: Transport error 111 - connect to 127.0.0.1 failed";
  // Each open is retried when the back-off allows, which the wait limit leaves ample room for.
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    return garbage.Accepts().size() >= 2 && record.LinesStartingWith(kDeadRefused) >= 2;
  })) << LogText(Host().Snapshot());
  // And a second more of the good channel after both were retried.
  const std::size_t before = FramesOf(Host().Snapshot(), kGoodChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kGoodChannel, before + 25));
  const Record record = Finish();
  const std::string log = LogText(record);

  const std::vector<const Received*> frames = FramesOf(record, kGoodChannel);
  EXPECT_NO_FATAL_FAILURE(ExpectFramesDecodeToSource(frames, WorkDirectory() + "/good.h264", clip));
  ExpectFrameTimes(frames, 0, 1);

  EXPECT_TRUE(FramesOf(record, kGarbageChannel).empty());
  EXPECT_TRUE(FramesOf(record, kDeadChannel).empty());
  EXPECT_GE(record.LinesStartingWith(kGarbageTimedOut), 1u) << log;
  const std::vector<SteadyTime> accepts = garbage.Accepts();
  ASSERT_GE(accepts.size(), 2u);
  EXPECT_GE(accepts[1] - accepts[0], kMediaTimeout - kTick) << "opened again only after the media time-out";
  const std::vector<std::chrono::system_clock::time_point> refusals = LineTimes(record, kDeadRefused);
  ASSERT_GE(refusals.size(), 2u) << "each open of the dead stream says why it failed: " << log;
  // A refused connection ends the stream at once: it is opened again after the back-off, not after the
  // media time-out.
  EXPECT_GE(record.LinesStartingWith(kDeadEnded), 1u) << log;
  EXPECT_EQ(record.LinesStartingWith(kDeadTimedOut), 0u) << log;
  EXPECT_GE(refusals[1] - refusals[0], kBackOff - kTick) << log;
  EXPECT_LT(refusals[1] - refusals[0], kMediaTimeout) << log;
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera Good Context 0 Connection status changed to 1"), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera Garbage Context 0 Connection status changed to 1"), 0u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera Dead Context 0 Connection status changed to 1"), 0u);
}

}  // namespace
}  // namespace tessera::system_test
