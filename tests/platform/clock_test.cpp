/*
 * Checks the clock functions against a ManualClock that ScopedClock installs for the length of a
 * scope. The clock is declared before its scope in each test, so it outlives its installation.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tessera::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The first row gives 3600 * 1000 + 250, the 999,999 ns left over being dropped. The second gives
// 4,294,967,295, the largest value 32 bits hold.
TEST(MonotonicMs, MultipliesSecondsIn32BitsAndAddsMilliseconds) {
  const struct {
    nanoseconds steady;
    uint32_t expected;
  } cases[] = {
      {seconds(3600) + nanoseconds(250'999'999), 3'600'250},
      {seconds(4'294'967) + milliseconds(295), 4'294'967'295u},
      // 2^32 ms wraps to 0; 4,294,968,000 ms is 704 past the wrap.
      {seconds(4'294'967) + milliseconds(296), 0},
      {seconds(4'294'968) + milliseconds(1), 705},
  };
  for (const auto& c : cases) {
    ManualClock clock{SteadyTime(c.steady)};
    ScopedClock scoped(clock);
    EXPECT_EQ(MonotonicMs(), c.expected) << c.steady.count();
  }
}

TEST(ManualClock, MovesSteadyAndWallTogetherAndSleepAdvances) {
  ManualClock clock{SteadyTime(seconds(10)), 0};
  ScopedClock scoped(clock);
  clock.Advance(milliseconds(1500));
  // Sleep returns at once here and moves the clock: 10 s + 1.5 s + 0.5 s gives 12 s.
  Sleep(milliseconds(500));
  EXPECT_EQ(SteadyNow(), SteadyTime(seconds(12)));
  EXPECT_EQ(WallMs(), 2000);
  // 719,162 days lie between 0001-01-01 and 1970-01-01.
  EXPECT_EQ(WallMsSinceYearOne(), 719'162LL * 86'400'000 + 2000);
  // Setting the wall time leaves the steady time alone, and a time before 1970 is accepted.
  clock.SetWallMs(-1);
  EXPECT_EQ(WallMs(), -1);
  EXPECT_EQ(SteadyNow(), SteadyTime(seconds(12)));
}

TEST(ScopedClock, RestoresTheSystemClock) {
  {
    ManualClock clock{SteadyTime(seconds(1)), 0};
    ScopedClock scoped(clock);
    EXPECT_EQ(WallMs(), 0);
  }
  // The system clock reads a date after 2020.
  EXPECT_GT(WallMs(), 1'577'836'800'000);
}

}  // namespace
}  // namespace tessera::platform
