// A simulated camera streaming its clip through the built library: what the host receives of one channel
// must decode to the clip's own pictures, stamped and typed as the camera sent them, and the connection must
// be announced once, with no password in any log line. Frame times step by one picture period and follow
// the camera's clock while it stays within a minute of ours, whichever way it is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_fixture.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

constexpr uint64_t kH264Subtype = 0x1000040;
constexpr uint8_t kFrameTypeI = 1;
constexpr uint8_t kFrameTypeP = 2;
constexpr std::size_t kClipGop = 25;
constexpr std::size_t kFramesWanted = 100;  // more than the clip's 75, so the replay wraps once

class LiveVideoTest : public StreamingCameraTest {
 protected:
  static std::size_t EventsContaining(const Record& record, std::initializer_list<std::string_view> parts) {
    return std::count_if(record.messages.begin(), record.messages.end(), [&](const Received& m) {
      if (m.messageClass != standin::kEventDocument) return false;
      return std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return m.text.find(p) != std::string::npos; });
    });
  }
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
  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.clockOffsetSeconds = GetParam().offsetSeconds;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.clockOffsetSeconds = GetParam().offsetSeconds;
  sim.AddCamera(settings);

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0))));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, kFrames));
  const Record record = Finish();
  ExpectFrameTimes(FramesOf(record, kFirstChannel), GetParam().lagAfterReportMs, GetParam().otherSteps);
}

TEST_F(LiveVideoTest, FramesOfOneChannelDecodeToTheClipAndTheConnectionIsAnnouncedOnce) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(DecodeClip());
  ASSERT_EQ(clip.size() % kClipGop, 0u);

  // The camera's RTSP server demands its user's credentials, and its stream URIs carry them.
  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.user = kUser;
  options.password = kPassword;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.streamUriCredentials = std::string(kUser) + ":" + kPassword;
  settings.pullPointCapability = false;  // so that the event source is settled by the running stream
  sim.AddCamera(settings);

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0))));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, kFramesWanted));
  const Record record = Finish();

  const std::vector<const Received*> frames = FramesOf(record, kFirstChannel);
  tessera::testing::SourceSpan span;
  ASSERT_NO_FATAL_FAILURE(ExpectFramesDecodeToSource(frames, WorkDirectory() + "/channel.h264", clip, &span));

  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Received& frame = *frames[k];
    EXPECT_EQ(frame.subtype, kH264Subtype);
    const bool idr = (span.start + k) % kClipGop == 0;
    EXPECT_EQ(frame.frameType, idr ? kFrameTypeI : kFrameTypeP) << "frame " << k;
  }
  // The camera's clock is ours: its first sender report may move the times by the few milliseconds
  // between its clock and our arrival times, once.
  ExpectFrameTimes(frames, 0, 1);
  // The event properties settle the pull point as the event source before any stream runs.
  EXPECT_GE(record.LinesStartingWith("127.0.0.1: Pull point needs to be initialized"), 1u);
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
