/*
 * Camera time is shifted by a remembered offset; a frame that lands too far from the local clock,
 * or carries zero seconds, replaces that offset for the frames after it.
 */
#include "media/frame_clock.h"

#include <cstdlib>

#include "platform/clock.h"

namespace tessera::media {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kUsPerMs = 1000;

}  // namespace

std::int64_t UnixSecondsToDateTime(std::int64_t seconds) {
  return seconds * kMsPerSecond + platform::kYearOneToUnixMs;
}

std::int64_t FrameClock::PresentationTimeToDateTime(timeval& time, bool localTime) {
  const std::int64_t camera = UnixSecondsToDateTime(time.tv_sec) + time.tv_usec / kUsPerMs;
  const std::int64_t now = platform::WallMsSinceYearOne();
  std::int64_t result = now;
  if (!localTime) {
    const std::int64_t anchored = camera + clockOffset_;
    // A distance of exactly 60999 ms is still kept. Beyond it the frame takes local time, and the
    // new offset maps its camera time to that.
    if (std::llabs(now - anchored) > kMaxDriftMs || time.tv_sec == 0) {
      clockOffset_ = now - camera;
    } else {
      result = anchored;
    }
  }
  const std::int64_t unixMs = result - platform::kYearOneToUnixMs;
  time.tv_sec = static_cast<time_t>(unixMs / kMsPerSecond);
  time.tv_usec = static_cast<suseconds_t>((unixMs % kMsPerSecond) * kUsPerMs);
  return result;
}

}  // namespace tessera::media
