// A simulated camera streaming its clip through the built library: what the host receives of one channel
// must decode to the clip's own pictures, stamped and typed as the camera sent them, and the connection must
// be announced once, with no password in any log line. Frame times step by one picture period and follow
// the camera's clock while it stays within a minute of ours, whichever way it is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "received_frames.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

constexpr uint64_t kFirstChannel = 0x1a0100;  // device 1, input 0, stream 0
constexpr uint64_t kH264Subtype = 0x1000040;
constexpr uint8_t kFrameTypeI = 1;
constexpr uint8_t kFrameTypeP = 2;
constexpr std::size_t kClipGop = 25;
constexpr int kFramesWanted = 100;  // more than the clip's 75, so the replay wraps once

constexpr const char kUser[] = "admin";
constexpr const char kPassword[] = "Wh1sper";

class LiveVideoTest : public HostTest {
 protected:
  void Configure(uint16_t port) {
    const std::string text =
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" "
        "ipAddress=\"127.0.0.1#transport=rtsp\" Port=\"" +
        std::to_string(port) + "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword +
        "\"/></Devices></Nexo>";
    document = std::make_unique<GuardedBytes>(text);
    call = std::make_unique<IoctlCall>(document->data(), document->size());
    Ioctl(*call);
    ASSERT_TRUE(call->Queued());
  }

  static std::size_t EventsContaining(const Record& record, std::initializer_list<std::string_view> parts) {
    return std::count_if(record.messages.begin(), record.messages.end(), [&](const Received& m) {
      if (m.messageClass != standin::kEventDocument) return false;
      return std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return m.text.find(p) != std::string::npos; });
    });
  }

  tessera::camera::CameraSim sim;
  std::unique_ptr<GuardedBytes> document;
  std::unique_ptr<IoctlCall> call;
};

struct CameraClock {
  const char* name;
  int64_t offsetSeconds;     // the camera's clock minus ours
  int64_t lagAfterReportMs;  // what the frame-time rule makes of it
  int otherSteps;            // steps off the picture period where the times are moved to our clock
};

void PrintTo(const CameraClock& clock, std::ostream* out) { *out << clock.name; }

class FrameTimeTest : public LiveVideoTest, public ::testing::WithParamInterface<CameraClock> {};

// Behind: the times run on from the first frame's, which was timed by our clock, rather than jump back.
// Within a minute ahead: they follow the camera's clock. Further off: they are moved to ours once, and
// run on from there.
INSTANTIATE_TEST_SUITE_P(CameraClocks, FrameTimeTest,
                         ::testing::Values(CameraClock{"HalfAMinuteBehind", -30, 0, 0},
                                           CameraClock{"HalfAMinuteAhead", 30, 30'000, 0},
                                           CameraClock{"AnHourAhead", 3600, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FrameTimeTest, FramesStepByOnePicturePeriodOnTheCamerasClockAsFarAsItMayBeFollowed) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // Past the first sender report, which comes within four seconds.
  constexpr std::size_t kFrames = 150;
  tessera::testing::MediaServer media;
  tessera::testing::MediaServerOptions options;
  options.clip = tessera::testing::TestClip();
  options.loop = true;
  options.clockOffsetSeconds = GetParam().offsetSeconds;
  std::string error;
  ASSERT_TRUE(media.Start(options, &error)) << error;
  tessera::camera::CameraSettings settings;
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
  settings.rtspPort = media.Port();
  settings.clockOffsetSeconds = GetParam().offsetSeconds;
  sim.AddCamera(settings);

  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  Configure(sim.Port(0));
  ASSERT_TRUE(Host().WaitFor(
      [](const Record& record) { return FramesOf(record, kFirstChannel).size() >= kFrames; }))
      << LogText(Host().Snapshot());
  CloseAndJoin();
  media.Stop();
  const Record record = Host().Snapshot();
  ExpectFrameTimes(FramesOf(record, kFirstChannel), GetParam().lagAfterReportMs, GetParam().otherSteps);
}

TEST_F(LiveVideoTest, FramesOfOneChannelDecodeToTheClipAndTheConnectionIsAnnouncedOnce) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto source = tessera::testing::DecodeFrameHashes(tessera::testing::TestClip());
  ASSERT_TRUE(source.has_value());
  ASSERT_EQ(source->size() % kClipGop, 0u);

  // The camera's RTSP server demands its user's credentials, and its stream URIs carry them.
  tessera::testing::MediaServer media;
  tessera::testing::MediaServerOptions options;
  options.clip = tessera::testing::TestClip();
  options.loop = true;
  options.user = kUser;
  options.password = kPassword;
  std::string error;
  ASSERT_TRUE(media.Start(options, &error)) << error;
  tessera::camera::CameraSettings settings;
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
  settings.rtspPort = media.Port();
  settings.streamUriCredentials = std::string(kUser) + ":" + kPassword;
  settings.pullPointCapability = false;  // so that the event source is settled by the running stream
  sim.AddCamera(settings);

  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  Configure(sim.Port(0));
  ASSERT_TRUE(Host().WaitFor(
      [](const Record& record) { return FramesOf(record, kFirstChannel).size() >= kFramesWanted; }))
      << LogText(Host().Snapshot());
  CloseAndJoin();
  media.Stop();
  const Record record = Host().Snapshot();

  const std::vector<const Received*> frames = FramesOf(record, kFirstChannel);
  tessera::testing::SourceSpan span;
  ASSERT_NO_FATAL_FAILURE(ExpectFramesDecodeToSource(frames, WorkDirectory() + "/channel.h264", *source, &span));

  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Received& frame = *frames[k];
    EXPECT_EQ(frame.subtype, kH264Subtype);
    const bool idr = (span.start + k) % kClipGop == 0;
    EXPECT_EQ(frame.frameType, idr ? kFrameTypeI : kFrameTypeP) << "frame " << k;
  }
  // The camera's clock is ours: its first sender report may move the times by the few milliseconds
  // between its clock and our arrival times, once.
  ExpectFrameTimes(frames, 0, 1);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Using pull-point for event source, config source Camera"), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Using streaming metadata for event source") +
                record.LinesStartingWith("127.0.0.1: Unable to resolve event type"),
            0u);
  EXPECT_EQ(EventsContaining(record, {"Connected=\"1\""}), 1u);
  EXPECT_GE(EventsContaining(record, {"TransportStatus=\""}), 1u);
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: Using Transport (rtspt)."), 1u);

  for (const Received& message : record.messages) {
    if (!message.IsLogLine()) continue;
    EXPECT_EQ(message.text.find(kPassword), std::string::npos) << message.text;
  }
}

}  // namespace
}  // namespace tessera::system_test
