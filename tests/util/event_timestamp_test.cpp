/*
 * Checks that a nanosecond time point is split into whole seconds and the milliseconds left over.
 */
#include "util/event_timestamp.h"

#include <gtest/gtest.h>

namespace ipcam {
namespace {

using Nanos = std::chrono::nanoseconds;

TEST(EventTimestamp, SplitsNanosecondsIntoSecondsAndMilliseconds) {
  const struct {
    int64_t nanos;
    int64_t seconds;
    int32_t milliseconds;
  } cases[] = {
      {1'500'000'123'456'789'000, 1'500'000'123, 456},
      {1'500'000'123'456'789, 1'500'000, 123},
      {0, 0, 0},
      {999'999'999, 0, 999},
      {1'000'000'000, 1, 0},
      {-1'500'000'000, -1, -500},  // truncated toward zero on both sides
  };
  for (const auto& c : cases) {
    // What is below a millisecond is cut, not rounded: 999'999'999 ns stay 0 s and 999 ms and do
    // not carry into the next second.
    const EventTimestamp stamp = EventTimestamp::FromTimePoint(std::chrono::sys_time<Nanos>(Nanos(c.nanos)));
    EXPECT_EQ(stamp.seconds, c.seconds) << c.nanos;
    EXPECT_EQ(stamp.milliseconds, c.milliseconds) << c.nanos;
  }
}

}  // namespace
}  // namespace ipcam
