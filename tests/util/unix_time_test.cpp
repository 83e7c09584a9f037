/*
 * Checks MakeUnixTime, which turns calendar fields into seconds: against the system's timegm from
 * 1970 on, against fixed counts for earlier years, for the -1 given to bad fields, and for a year
 * far ahead.
 */
#include "util/unix_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tessera::util {
namespace {

struct Fields {
  int year, month, day, hour, minute, second;
};

int64_t SystemTimegm(const Fields& f) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, while Fields holds calendar values. timegm
  // reads them as UTC, so the local time zone has no effect.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  return static_cast<int64_t>(timegm(&tm));
}

TEST(MakeUnixTime, AgreesWithTheSystemConversionFrom1970On) {
  const Fields cases[] = {
      {1970, 1, 1, 0, 0, 0},     {1972, 2, 29, 23, 59, 59}, {2000, 2, 29, 12, 0, 0}, {2000, 12, 31, 23, 59, 59},
      {2038, 1, 19, 3, 14, 8},   {2100, 3, 1, 0, 0, 0},     {2400, 2, 29, 6, 7, 8},  {2026, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeUnixTime(c.year, c.month, c.day, c.hour, c.minute, c.second), SystemTimegm(c))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(MakeUnixTime, CountsYearsBefore1970FromTheirOwnStart) {
  // Earlier years do not give negative times: 2 January 1969 is one day into its own year, 86,400,
  // the same answer as 2 January 1970. The result alone therefore does not identify the year.
  EXPECT_EQ(MakeUnixTime(1969, 1, 2, 0, 0, 0), 86'400);
  EXPECT_EQ(MakeUnixTime(1900, 3, 1, 0, 0, 1), (31 + 28) * 86'400 + 1);
  EXPECT_EQ(MakeUnixTime(1968, 12, 31, 0, 0, 0), 365 * 86'400);  // a leap year
}

TEST(MakeUnixTime, AnswersMinusOneForAFieldOutOfRange) {
  // 1900 and 2100 are not leap years, so their 29 February is refused. 1899 lies before the first
  // accepted year, and a second of 60 is refused too.
  const Fields cases[] = {
      {1900, 2, 29, 0, 0, 0}, {2100, 2, 29, 0, 0, 0}, {2023, 4, 31, 0, 0, 0}, {1899, 12, 31, 0, 0, 0},
      {2023, 1, 1, 0, 0, 60}, {2023, 1, 1, 0, 60, 0}, {2023, 1, 1, 24, 0, 0}, {2023, 0, 1, 0, 0, 0},
      {2023, 13, 1, 0, 0, 0}, {2023, 1, 0, 0, 0, 0},  {2023, 1, 1, -1, 0, 0}, {2023, 1, 1, 0, 0, -1},
      {2023, 1, -5, 0, 0, 0}, {-2023, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeUnixTime(c.year, c.month, c.day, c.hour, c.minute, c.second), -1)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST(MakeUnixTime, AFarYearIsCountedWithoutWalkingThroughTheYears) {
  // Every 400 Gregorian years hold 146,097 days.
  constexpr int64_t kCycles = 5'000'000;
  // The year is 2,000,001,970; a loop over years would take two billion steps, and the result,
  // about 6.3e16 seconds, needs 64-bit arithmetic.
  EXPECT_EQ(MakeUnixTime(1970 + 400 * kCycles, 1, 1, 0, 0, 0), kCycles * 146'097 * 86'400);
}

}  // namespace
}  // namespace tessera::util
