// The host's audio for a camera's loudspeaker through the built library: blocks lent to the input's audio
// channel reach the camera's back-channel byte for byte and in order, at the pace the camera plays them,
// over interleaved TCP, over UDP and through the HTTP tunnel; a host that sends faster loses its oldest
// blocks beyond about a second; a live stream with the back-channel plays; and a camera that refuses the
// back-channel still streams its video.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

constexpr uint64_t kAudioChannel = 0x1a0110;
constexpr std::size_t kBlockBytes = 160;  // 20 ms of G.711

std::string Block(std::size_t number) {
  std::string block(kBlockBytes, '\0');
  for (std::size_t i = 0; i < kBlockBytes; ++i) block[i] = static_cast<char>((number * 7 + i) & 0xFF);
  return block;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class BackchannelTest : public StreamingCameraTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // In the case's own folder, which the fixture's set-up enters.
  void SetUp() override {
    StreamingCameraTest::SetUp();
    file = (std::filesystem::current_path() / "backchannel.raw").string();
  }
  std::string Device(uint16_t port, const std::string& transport, bool output) {
    return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1#transport=" + transport + "\" Port=\"" +
           std::to_string(port) + "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword + "\">" +
           (output ? "<Codec><Encoder Number=\"0\"><AudioChannel Number=\"1\" Enabled=\"1\"/></Encoder></Codec>" : "") +
           "</Device>";
  }
  // Streams with the output enabled: the first stream closes for it and the next one plays.
  void StreamWithOutput(const std::string& transport, const tessera::testing::MediaServerOptions& options) {
    ASSERT_NO_FATAL_FAILURE(StartMedia(options));
    sim.AddCamera(StreamingCamera());
    const uint16_t port = sim.Port(0);
    ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(port, transport, false)));
    ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
    ASSERT_NO_FATAL_FAILURE(Configure(Device(port, transport, true)));
    ASSERT_TRUE(Host().WaitFor([](const Record& r) {
      return r.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-out state has changed to 1. Closing.") == 1;
    }));
    ASSERT_TRUE(Host().WaitFor([](const Record& r) {
      return r.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1") >= 2;
    })) << LogText(Host().Snapshot());
    const std::size_t pictures = FramesOf(Host().Snapshot(), kFirstChannel).size();
    ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, pictures + 10));
  }
  // Lends the blocks to the audio channel, one each interval (none: all at once).
  void Lend(std::size_t first, std::size_t count, std::chrono::milliseconds interval) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      blocks.push_back(std::make_unique<GuardedBytes>(Block(first + i)));
      writes.push_back(std::make_unique<WriteCall>(blocks.back()->data(), blocks.back()->size(), kAudioChannel));
      Entry().write(&writes.back()->block, &writes.back()->status);
      ASSERT_TRUE(writes.back()->Queued());
      std::this_thread::sleep_until(start + interval * (i + 1));
    }
  }
  // Waits until the server's file holds that many bytes and has stopped growing.
  std::string AwaitFile(std::size_t bytes) {
    WatchFile(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return FileText(file);
  }
  // How long the file took to grow from the first to the second size (none: it never got there).
  std::optional<std::chrono::milliseconds> GrowthTime(std::size_t from, std::size_t to) {
    const auto samples = WatchFile(to);
    std::optional<std::chrono::steady_clock::time_point> start;
    for (const auto& [time, size] : samples) {
      if (!start && size >= from) start = time;
      if (start && size >= to) return std::chrono::duration_cast<std::chrono::milliseconds>(time - *start);
    }
    return std::nullopt;
  }
  // The file's size every few milliseconds, until it holds that many bytes or ten seconds passed.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> WatchFile(std::size_t bytes) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> samples;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    do {
      const auto size = std::filesystem::file_size(file, error);
      samples.emplace_back(std::chrono::steady_clock::now(), error ? 0 : static_cast<std::size_t>(size));
      if (samples.back().second >= bytes) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < limit);
    return samples;
  }

  std::string file;
  std::vector<std::unique_ptr<GuardedBytes>> blocks;
  std::vector<std::unique_ptr<WriteCall>> writes;
};

TEST_P(BackchannelTest, LentBlocksReachTheCameraWholeAndInOrder) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.backchannel = file;
  ASSERT_NO_FATAL_FAILURE(StreamWithOutput(GetParam(), options));

  constexpr std::size_t kBlocks = 100;  // two seconds, lent in real time
  ASSERT_NO_FATAL_FAILURE(Lend(0, kBlocks, std::chrono::milliseconds(20)));
  std::string expected;
  for (std::size_t i = 0; i < kBlocks; ++i) expected += Block(i);
  const std::string received = AwaitFile(expected.size());
  EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();

  // A host that lends far faster than the camera plays: about the last second of it is played, at the
  // pace the camera plays it (40 blocks take 800 ms), not in a burst.
  constexpr std::size_t kBurst = 250;  // five seconds at once
  ASSERT_NO_FATAL_FAILURE(Lend(kBlocks, kBurst, std::chrono::milliseconds(0)));
  const auto paced = GrowthTime(expected.size() + 5 * kBlockBytes, expected.size() + 45 * kBlockBytes);
  ASSERT_TRUE(paced.has_value()) << FileText(file).size() - expected.size() << " bytes of the burst arrived";
  EXPECT_GE(*paced, std::chrono::milliseconds(700));
  EXPECT_LE(*paced, std::chrono::milliseconds(1200));
  const std::string after = AwaitFile(expected.size() + 50 * kBlockBytes).substr(expected.size());
  const std::size_t played = after.size() / kBlockBytes;
  EXPECT_GE(played, 48u);
  // A second waits (50 blocks); a few more are played while the burst is still being lent.
  EXPECT_LE(played, 60u) << "the queue holds about one second";
  ASSERT_EQ(after.size() % kBlockBytes, 0u);
  EXPECT_EQ(after.substr(after.size() - kBlockBytes), Block(kBlocks + kBurst - 1)) << "the newest block is played";
  ASSERT_TRUE(Host().WaitForReleases(kBlocks + kBurst));
  const Record record = Finish();
  const std::string transport = GetParam() == std::string("udp")    ? "rtspu"
                                : GetParam() == std::string("http") ? "rtsph"
                                                                    : "rtspt";
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: Using Transport (" + transport + ")."), 2u)
      << "both streams over the transport asked for";
}

INSTANTIATE_TEST_SUITE_P(Transports, BackchannelTest, ::testing::Values("rtsp", "udp", "http"));

// GStreamer's server cannot seek a live pipeline that holds the back-channel and would refuse a PLAY of
// "npt=0.000-" with 503: asked for from now, the live pattern plays and the camera gets the host's audio.
TEST_F(BackchannelTest, ALiveStreamWithTheBackChannelPlaysFromNow) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  tessera::testing::MediaServerOptions options;  // the generated, live pattern
  options.backchannel = file;
  ASSERT_NO_FATAL_FAILURE(StreamWithOutput("rtsp", options));
  constexpr std::size_t kBlocks = 50;
  ASSERT_NO_FATAL_FAILURE(Lend(0, kBlocks, std::chrono::milliseconds(20)));
  std::string expected;
  for (std::size_t i = 0; i < kBlocks; ++i) expected += Block(i);
  EXPECT_TRUE(AwaitFile(expected.size()) == expected);
  ASSERT_TRUE(Host().WaitForReleases(kBlocks));
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: [503] RTSP PLAY"), 0u) << LogText(record);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1"), 2u);
}

// A server without the back-channel refuses the DESCRIBE that requires it (GStreamer's plain server answers
// 551): the stream is described once more without it, says so once, and its video plays on.
TEST_F(BackchannelTest, AServerWithoutTheBackChannelStillStreamsTheVideo) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StreamWithOutput("rtsp", ClipOnLoop()));
  ASSERT_NO_FATAL_FAILURE(Lend(0, 5, std::chrono::milliseconds(20)));
  // A second of pictures more: the stream is not being opened again and again.
  const std::size_t pictures = FramesOf(Host().Snapshot(), kFirstChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, pictures + 25));
  ASSERT_TRUE(Host().WaitForReleases(5)) << "blocks with nowhere to go are still handed back";
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: [551] RTSP DESCRIBE: The camera refused the audio "
                                     "back-channel (Option not supported); streaming without it."),
            1u)
      << LogText(record);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1"), 2u)
      << "one stream before the output was enabled, one after";
}

// A camera whose loudspeaker another client holds answers the back-channel's SETUP with 503: the host hears
// of it, the session plays its video without the back-channel, and host audio goes nowhere.
TEST_F(BackchannelTest, ABackChannelSetupAnswered503StillStreamsTheVideo) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.backchannel = file;
  options.backchannelSetupStatus = 503;
  ASSERT_NO_FATAL_FAILURE(StreamWithOutput("rtsp", options));
  ASSERT_NO_FATAL_FAILURE(Lend(0, 5, std::chrono::milliseconds(20)));
  const std::size_t pictures = FramesOf(Host().Snapshot(), kFirstChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, pictures + 25));
  ASSERT_TRUE(Host().WaitForReleases(5));
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Transport error (503) Backchannel Audio"), 1u)
      << LogText(record);
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: [503] RTSP SETUP: The camera refused the audio back-channel "
                                     "(Service Unavailable); streaming without it."),
            1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1"), 2u);
  std::error_code missing;
  EXPECT_EQ(std::filesystem::exists(file, missing) ? std::filesystem::file_size(file) : 0u, 0u);
}

}  // namespace
}  // namespace tessera::system_test
