#include "util/unix_time.h"

#include <array>

namespace tessera::util {
namespace {

constexpr int kFirstYear = 1900;
constexpr int64_t kEpochYear = 1970;
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years from year 1 up to and including the given one.
int64_t LeapsThrough(int64_t year) { return year / 4 - year / 100 + year / 400; }

int MonthLength(int year, int month) { return month == 2 && IsLeap(year) ? 29 : kMonthDays[month - 1]; }

}  // namespace

int64_t MakeUnixTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear || month < 1 || month > 12) return -1;
  if (day < 1 || day > MonthLength(year, month)) return -1;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;

  // Counted in closed form: a camera may report any year, and the loop must not walk through them.
  int64_t days = 0;
  if (year > kEpochYear) {
    days = 365 * (year - kEpochYear) + LeapsThrough(year - 1) - LeapsThrough(kEpochYear - 1);
  }
  for (int m = 1; m < month; ++m) days += MonthLength(year, m);
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace tessera::util
