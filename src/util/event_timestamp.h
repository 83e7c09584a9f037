#pragma once
// The wall-clock instant that stamps a host event: whole seconds since 1970 and their millisecond part,
// which the event documents carry as "Time" and "Milliseconds".

#include <chrono>
#include <cstdint>

namespace ipcam {

struct EventTimestamp {
  int64_t seconds = 0;
  int32_t milliseconds = 0;  // 0 to 999 for instants after 1970

  // Both parts are truncated toward zero.
  static constexpr EventTimestamp FromTimePoint(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    constexpr int64_t kNanosPerSecond = 1'000'000'000;
    constexpr int64_t kNanosPerMilli = 1'000'000;
    const int64_t nanos = time.time_since_epoch().count();
    return {nanos / kNanosPerSecond, static_cast<int32_t>(nanos % kNanosPerSecond / kNanosPerMilli)};
  }

  friend bool operator==(const EventTimestamp&, const EventTimestamp&) = default;
};

}  // namespace ipcam
