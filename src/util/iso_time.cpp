#include "util/iso_time.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/clock.h"
#include "util/unix_time.h"

namespace tessera::util {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMicro = 1'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int kFractionDigitsKept = 6;  // microseconds; further digits are cut off
constexpr int64_t kSecondsPerMinute = 60;
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
constexpr int64_t kFallbackAgeSeconds = 300;
constexpr int kEpochYear = 1970;
constexpr int kTwoDigitPivot = 70;  // two-digit years below it are 20xx, from it 19xx

struct TimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t micros = 0;
  int offsetMinutes = 0;  // local time minus UTC
};

// Reads the text left to right; every step either consumes what it expects or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  // Exactly `count` digits, as a number not above `max` and not below `min`.
  bool Number(int count, int min, int max, int& value) {
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
    int result = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    if (result < min || result > max) return false;
    pos_ += count;
    value = result;
    return true;
  }

  bool Skip(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool SkipOneOf(std::string_view set) {
    if (AtEnd() || set.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  // One or more digits after the '.', as microseconds (digits past the sixth are cut off).
  bool Fraction(int64_t& micros) {
    std::size_t digits = 0;
    int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (digits < kFractionDigitsKept) value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits == 0) return false;
    for (std::size_t d = digits; d < kFractionDigitsKept; ++d) value *= 10;
    micros = value;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool ScanZone(Scanner& scan, int& offsetMinutes) {
  if (scan.Skip('Z')) return true;
  int sign = 0;
  if (scan.Skip('+')) {
    sign = 1;
  } else if (scan.Skip('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!scan.Number(2, 0, 23, hours)) return false;
  if (!scan.AtEnd()) {
    scan.Skip(':');
    if (!scan.Number(2, 0, 59, minutes)) return false;
  }
  offsetMinutes = sign * (hours * 60 + minutes);
  return true;
}

std::optional<TimeFields> Scan(std::string_view text, int yearDigits) {
  Scanner scan(text);
  TimeFields f;
  const int maxYear = yearDigits == 4 ? 9999 : 99;
  if (!scan.Number(yearDigits, 0, maxYear, f.year)) return std::nullopt;
  scan.Skip('-');
  if (!scan.Number(2, 1, 12, f.month)) return std::nullopt;
  scan.Skip('-');
  if (!scan.Number(2, 1, 31, f.day)) return std::nullopt;
  if (!scan.SkipOneOf("T|_ ")) return std::nullopt;
  if (!scan.Number(2, 0, 23, f.hour)) return std::nullopt;
  scan.Skip(':');
  if (!scan.Number(2, 0, 59, f.minute)) return std::nullopt;
  scan.Skip(':');
  if (!scan.Number(2, 0, 59, f.second)) return std::nullopt;
  if (scan.Skip('.') && !scan.Fraction(f.micros)) return std::nullopt;
  if (!ScanZone(scan, f.offsetMinutes) || !scan.AtEnd()) return std::nullopt;
  return f;
}

// Seconds since 1970 of a UTC date and time, or nothing when the date does not exist.
std::optional<int64_t> UnixSeconds(const TimeFields& f) {
  const int64_t seconds = MakeUnixTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
  if (seconds < 0) return std::nullopt;
  if (f.year >= kEpochYear) return seconds;
  // MakeUnixTime counts a year before 1970 from that year's start; anchor it to 1970 instead.
  const std::chrono::sys_days yearStart{std::chrono::year{f.year} / 1 / 1};
  return seconds + std::chrono::duration_cast<std::chrono::seconds>(yearStart.time_since_epoch()).count();
}

std::optional<WallTime> ToWallTime(const TimeFields& f) {
  const std::optional<int64_t> seconds = UnixSeconds(f);
  if (!seconds) return std::nullopt;
  const int64_t utcSeconds = *seconds - int64_t{f.offsetMinutes} * kSecondsPerMinute;
  int64_t nanos = 0;
  if (__builtin_mul_overflow(utcSeconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, f.micros * kNanosPerMicro, &nanos)) {
    return std::nullopt;
  }
  return WallTime(nanoseconds(nanos));
}

struct CivilTime {
  int year;
  unsigned month, day;
  int64_t hour, minute, second;
};

CivilTime BreakDown(int64_t unixSeconds) {
  const std::chrono::sys_seconds time{std::chrono::seconds(unixSeconds)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const int64_t inDay = (time - day).count();
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
          inDay / 3600, inDay / 60 % 60, inDay % 60};
}

std::string FormatCivil(const CivilTime& t, bool extended) {
  char text[40];
  const char* pattern = extended ? "%04d-%02u-%02uT%02lld:%02lld:%02lld" : "%04d%02u%02uT%02lld%02lld%02lld";
  std::snprintf(text, sizeof text, pattern, t.year, t.month, t.day, static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return text;
}

// Whole seconds rounded down, so that the part below the second is never negative.
int64_t FloorSeconds(int64_t nanos) {
  int64_t seconds = nanos / kNanosPerSecond;
  if (nanos % kNanosPerSecond < 0) --seconds;
  return seconds;
}

int64_t FallbackSeconds() { return FloorSeconds(platform::WallMs() * kNanosPerMilli) - kFallbackAgeSeconds; }

}  // namespace

std::optional<WallTime> ParseIsoTime(std::string_view text) {
  // The four-digit year is tried first; only when the whole text does not fit it is the year taken
  // as two digits ("240305T070809Z").
  std::optional<TimeFields> fields = Scan(text, 4);
  if (!fields) fields = Scan(text, 2);
  if (!fields) return std::nullopt;
  if (fields->year < 100) fields->year += fields->year < kTwoDigitPivot ? 2000 : 1900;
  return ToWallTime(*fields);
}

WallTime ParseIsoTimeOrThrow(const char* text) {
  std::optional<WallTime> time;
  if (text != nullptr) time = ParseIsoTime(text);
  if (!time) throw std::invalid_argument("timestamp not ISO 8601 format");
  return *time;
}

std::string FormatIsoTime(const IsoTimeFormat& format) {
  const int64_t seconds = FloorSeconds(format.time);
  int64_t below = format.time % kNanosPerSecond;  // taken apart, not multiplied back: that overflows near the ends
  if (below < 0) below += kNanosPerSecond;
  const bool offsetWritable = format.offsetMinutes >= -kMaxOffsetMinutes && format.offsetMinutes <= kMaxOffsetMinutes;
  const int64_t offset = format.withOffset && offsetWritable ? format.offsetMinutes : 0;

  std::string text = FormatCivil(BreakDown(seconds + offset * kSecondsPerMinute), format.extended);
  char part[32];
  if (format.fraction == kMilliseconds) {
    std::snprintf(part, sizeof part, ".%03lld", static_cast<long long>(below / kNanosPerMilli));
    text += part;
  } else if (format.fraction == kMicroseconds) {
    std::snprintf(part, sizeof part, ".%06lld", static_cast<long long>(below / kNanosPerMicro));
    text += part;
  }
  if (!format.withOffset) {
    text += 'Z';
    return text;
  }
  const int64_t magnitude = offset < 0 ? -offset : offset;
  std::snprintf(part, sizeof part, "%c%02lld:%02lld", offset < 0 ? '-' : '+', static_cast<long long>(magnitude / 60),
                static_cast<long long>(magnitude % 60));
  text += part;
  return text;
}

std::string TimeToText(WallTime time) { return FormatIsoTime({.time = time.time_since_epoch().count()}); }

std::string TimeToTextFixedZone(WallTime time) {
  return FormatCivil(BreakDown(FloorSeconds(time.time_since_epoch().count())), true) + ".0000-00:00";
}

int64_t ParseIsoTimeToSeconds(const char* text) {
  std::optional<WallTime> time;
  if (text != nullptr) time = ParseIsoTime(text);
  if (!time) return FallbackSeconds();
  return FloorSeconds(time->time_since_epoch().count());
}

WallTime ParseCompactLocalTime(std::string_view text) {
  const WallTime fallback{std::chrono::seconds(FallbackSeconds())};
  Scanner scan(text);
  TimeFields f;
  const bool scanned = scan.Number(4, 0, 9999, f.year) && scan.Number(2, 0, 99, f.month) &&
                       scan.Number(2, 0, 99, f.day) && scan.Skip('_') && scan.Number(2, 0, 99, f.hour) &&
                       scan.Number(2, 0, 99, f.minute) && scan.Number(2, 0, 99, f.second) && scan.AtEnd();
  // mktime would quietly carry a month 13 or a 31 April into the next month: such a time does not exist.
  if (!scanned || MakeUnixTime(f.year, f.month, f.day, f.hour, f.minute, f.second) < 0) return fallback;
  std::tm local{};
  local.tm_year = f.year - 1900;
  local.tm_mon = f.month - 1;
  local.tm_mday = f.day;
  local.tm_hour = f.hour;
  local.tm_min = f.minute;
  local.tm_sec = f.second;
  local.tm_isdst = -1;
  const std::time_t converted = std::mktime(&local);
  if (converted == static_cast<std::time_t>(-1)) return fallback;
  return WallTime(std::chrono::seconds(converted));
}

}  // namespace tessera::util
