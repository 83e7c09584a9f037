#pragma once
// Turns the presentation times a camera gives its frames into the times the host is told. Frames follow
// the camera's clock as long as it stays within a minute of the local clock; a larger jump re-anchors on
// the local clock, and later frames continue from there.

#include <cstdint>
#include <sys/time.h>

namespace tessera::media {

// The presentation time of the first frame of one media kind since Connect.
struct FirstFrameTime {
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
  double value = 0;

  bool Empty() const { return seconds == 0 && microseconds == 0; }
  void Clear() { *this = FirstFrameTime{}; }
};

class FrameClock {
 public:
  // The largest distance from the local clock that camera times keep.
  static constexpr std::int64_t kMaxDriftMs = 60'999;

  // Milliseconds since 0001-01-01 of the frame; time is rewritten as the Unix seconds and microseconds
  // of that result. With localTime every frame takes the local clock at its arrival.
  std::int64_t PresentationTimeToDateTime(timeval& time, bool localTime);
  std::int64_t Offset() const { return clockOffset_; }

 private:
  std::int64_t clockOffset_ = 0;
};

// Milliseconds since 0001-01-01 of Unix seconds.
std::int64_t UnixSecondsToDateTime(std::int64_t seconds);

}  // namespace tessera::media
