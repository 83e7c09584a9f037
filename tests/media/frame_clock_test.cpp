/*
 * Checks how a frame clock turns a camera's timeval into milliseconds counted from year one, with
 * local time held by a manual clock so that each expected value is exact. Each test feeds camera
 * times in sequence, since a result can depend on the frames before it. The offset read back is
 * what the clock adds to camera time: zero while the camera is followed as it stands, nonzero
 * after a switch to local time.
 */
#include "media/frame_clock.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using tessera::media::FrameClock;
using tessera::platform::kYearOneToUnixMs;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;

constexpr std::int64_t kWallMs = 1'767'225'600'250;  // 2026-01-01 00:00:00.250 UTC

timeval CameraTime(std::int64_t unixMs) {
  // For kWallMs this gives 1'767'225'600 s and 250'000 µs.
  return timeval{static_cast<time_t>(unixMs / 1000), static_cast<suseconds_t>((unixMs % 1000) * 1000)};
}

class FrameClockTest : public ::testing::Test {
 protected:
  ManualClock clock{tessera::platform::SteadyTime(std::chrono::hours(1)), kWallMs};
  // Built from clock, so clock must stay declared above it; members are destroyed in reverse
  // order.
  ScopedClock scoped{clock};
  FrameClock frameClock;
};

TEST_F(FrameClockTest, ACameraThirtySecondsBehindKeepsItsOwnTime) {
  const std::int64_t behind = kWallMs - 30'000;
  timeval first = CameraTime(behind);
  EXPECT_EQ(frameClock.PresentationTimeToDateTime(first, false), behind + kYearOneToUnixMs);
  EXPECT_EQ(first.tv_sec, behind / 1000);
  EXPECT_EQ(first.tv_usec, (behind % 1000) * 1000);

  clock.Advance(std::chrono::milliseconds(40));
  timeval next = CameraTime(behind + 40);
  EXPECT_EQ(frameClock.PresentationTimeToDateTime(next, false), behind + 40 + kYearOneToUnixMs);
  EXPECT_EQ(frameClock.Offset(), 0);
}

TEST_F(FrameClockTest, AJumpOfMoreThan60999MsTakesTheLocalClockAndLaterFramesContinueFromIt) {
  timeval first = CameraTime(kWallMs);
  frameClock.PresentationTimeToDateTime(first, false);
  EXPECT_EQ(frameClock.Offset(), 0);  // the camera agrees with the local clock to the millisecond

  const struct {
    std::int64_t cameraJumpMs;
    bool reanchors;
  } cases[] = {{60'999, false}, {-60'999, false}, {61'000, true}, {-61'000, true}};
  for (const auto& c : cases) {
    // A new instance per case, so an offset taken in one cannot shift the next.
    FrameClock fresh;
    timeval start = CameraTime(kWallMs);
    fresh.PresentationTimeToDateTime(start, false);
    timeval jumped = CameraTime(kWallMs + c.cameraJumpMs);
    const std::int64_t result = fresh.PresentationTimeToDateTime(jumped, false);
    EXPECT_EQ(result, c.reanchors ? kWallMs + kYearOneToUnixMs : kWallMs + c.cameraJumpMs + kYearOneToUnixMs)
        << c.cameraJumpMs;
  }

  // 61 s behind: the frame carries the local time, and the next one keeps its distance from there.
  timeval behind = CameraTime(kWallMs - 61'000);
  EXPECT_EQ(frameClock.PresentationTimeToDateTime(behind, false), kWallMs + kYearOneToUnixMs);
  clock.Advance(std::chrono::milliseconds(500));
  // Camera time moves 100 ms while local time moves 500. The offset is now 61'000, so -60'900 +
  // 61'000 gives kWallMs + 100, not + 500.
  timeval after = CameraTime(kWallMs - 61'000 + 100);
  EXPECT_EQ(frameClock.PresentationTimeToDateTime(after, false), kWallMs + 100 + kYearOneToUnixMs);
}

TEST_F(FrameClockTest, ATimeOfZeroSecondsReanchors) {
  timeval first = CameraTime(kWallMs - 1000);
  frameClock.PresentationTimeToDateTime(first, false);
  clock.Advance(std::chrono::milliseconds(20));
  timeval zero{0, 500'000};
  EXPECT_EQ(frameClock.PresentationTimeToDateTime(zero, false), kWallMs + 20 + kYearOneToUnixMs);
  // The microseconds still count when the seconds are zero: 500 ms plus this offset is kWallMs +
  // 20.
  EXPECT_EQ(frameClock.Offset(), kWallMs + 20 - 500);
}

TEST_F(FrameClockTest, LocalTimestampsIgnoreTheCamera) {
  for (const std::int64_t camera : {kWallMs - 30'000, kWallMs + 5, std::int64_t{0}}) {
    clock.Advance(std::chrono::milliseconds(7));
    timeval time = CameraTime(camera);
    const std::int64_t now = clock.WallMs();
    EXPECT_EQ(frameClock.PresentationTimeToDateTime(time, true), now + kYearOneToUnixMs) << camera;
    // With true the timeval itself is rewritten to local time; the first pass leaves 257'000 µs.
    EXPECT_EQ(time.tv_sec, now / 1000);
    EXPECT_EQ(time.tv_usec, (now % 1000) * 1000);
  }
}

}  // namespace
