/*
 * Checks the conversion between time points and ISO 8601 text in both directions, plus a compact
 * form in local time. ParseIsoTime is the strict core: it returns a time for a complete text with
 * a zone and nothing otherwise. The other parsers differ in how they treat a bad text, by throwing
 * or by falling back to five minutes before the current time. Tests of that fallback install a
 * manual clock first, and the local time test also sets the process's time zone.
 */
#include "util/iso_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace tessera::util {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kSecond = 1'000'000'000;
// 2024-03-05T07:08:09Z, by calendar arithmetic.
constexpr int64_t kMarch5 = 1'709'622'489;

// Turns a time into its plain count of nanoseconds since 1970, so that a failed comparison shows
// numbers; a refused text stays nullopt and cannot be mistaken for 0, which is a valid time.
std::optional<int64_t> ParsedNanos(const std::string& text) {
  const std::optional<WallTime> time = ParseIsoTime(text);
  if (!time) return std::nullopt;
  return time->time_since_epoch().count();
}

// Years below 100 turn over at 70: "70" is 1970 and "69" is 2069. An offset is taken off to reach
// UTC, so 07:08:09+01:00 is 3600 s earlier and -0230 is 9000 s later. Digits past the sixth of a
// fraction are cut, so .1234567 gives 123'456'000 ns.
TEST(ParseIsoTime, ReadsTheFormsCamerasSend) {
  const struct {
    const char* text;
    int64_t nanos;
  } cases[] = {
      {"2024-03-05T07:08:09Z", kMarch5 * kSecond},
      {"20240305T070809Z", kMarch5 * kSecond},
      {"2024-03-05_07:08:09Z", kMarch5 * kSecond},
      {"2024-03-05|07:08:09Z", kMarch5 * kSecond},
      {"2024-0305T07:0809Z", kMarch5 * kSecond},          // each separator is optional on its own
      {"24-03-05T07:08:09Z", kMarch5 * kSecond},
      {"240305T070809Z", kMarch5 * kSecond},
      {"0024-03-05T07:08:09Z", kMarch5 * kSecond},        // a four-digit year below 100 too
      {"70-01-01T00:00:00Z", 0},
      {"69-12-31T23:59:59Z", 3'155'759'999 * kSecond},    // 2069
      {"2024-03-05 07:08:09+01:00", (kMarch5 - 3600) * kSecond},
      {"2024-03-05T07:08:09-0230", (kMarch5 + 9000) * kSecond},
      {"2024-03-05T07:08:09+01", (kMarch5 - 3600) * kSecond},
      {"2024-03-05T07:08:09.5Z", kMarch5 * kSecond + 500'000'000},
      {"2024-03-05T07:08:09.05Z", kMarch5 * kSecond + 50'000'000},
      {"2024-03-05T07:08:09.1234567Z", kMarch5 * kSecond + 123'456'000},
      {"2024-02-29T12:00:00Z", 1'709'208'000 * kSecond},
      {"1969-12-31T23:59:59Z", -kSecond},
      {"1969-12-31T23:59:59.25Z", -kSecond + 250'000'000},
      {"1900-01-01T00:00:00Z", -2'208'988'800 * kSecond},
      {"2262-04-11T23:47:16.854775Z", 9'223'372'036'854'775'000},  // the last microsecond a WallTime holds
  };
  for (const auto& c : cases) EXPECT_EQ(ParsedNanos(c.text), c.nanos) << c.text;
}

TEST(ParseIsoTime, RefusesTextsThatAreNotOneTime) {
  const char* cases[] = {
      "2024-03-05T07:08:09",       // no zone
      " 2024-03-05T07:08:09Z",     // leading space
      "2024-03-05T07:08:09Zx",     // trailing character
      "2024-03-05T07:08:09Z ",
      "2024-03-05t07:08:09Z",
      "2024-03-05T07:08:09.Z",     // a dot without digits
      "2024-03-05T07:08:09+1",
      "2024-03-05T07:08:09+01:",
      "2024-03-05T07:08:09+24:00",
      "2024-13-05T07:08:09Z",
      "2024-00-05T07:08:09Z",
      "2024-03-32T07:08:09Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T07:60:09Z",
      "2024-03-05T07:08:60Z",
      "2023-04-31T00:00:00Z",      // days that do not exist
      "2023-02-29T00:00:00Z",
      "2024-02-30T00:00:00Z",
      "1899-12-31T23:59:59Z",      // before the calendar's first year
      "2262-04-11T23:47:17Z",      // past what a WallTime holds
      "9999-12-31T23:59:59Z",
      "",
  };
  for (const char* text : cases) EXPECT_EQ(ParseIsoTime(text), std::nullopt) << '"' << text << '"';
}

// Six of the 100'000 digits count, giving 777'777'000 ns; the rest must be read without
// overflowing a number. No time is measured here, so a parser that rescans the text would show up
// only as a slow test.
TEST(ParseIsoTime, LongTextsCostOnePass) {
  const std::string digits(100'000, '7');
  EXPECT_EQ(ParsedNanos("2024-03-05T07:08:09." + digits + "Z"), kMarch5 * kSecond + 777'777'000);
  EXPECT_EQ(ParseIsoTime("2024-03-05T07:08:09." + digits), std::nullopt);
  EXPECT_EQ(ParseIsoTime(std::string(100'000, '2')), std::nullopt);
  EXPECT_EQ(ParseIsoTime("2024-03-05T07:08:09Z" + std::string(100'000, ' ')), std::nullopt);
}

TEST(ParseIsoTime, OrThrowNamesTheFormat) {
  EXPECT_EQ(ParseIsoTimeOrThrow("2024-03-05T07:08:09Z").time_since_epoch().count(), kMarch5 * kSecond);
  // The cast gives both list elements the type const char*, without which the loop's list has no
  // common type. A null pointer is refused with the same exception as a text without a zone.
  for (const char* text : {"2024-03-05T07:08:09", static_cast<const char*>(nullptr)}) {
    try {
      ParseIsoTimeOrThrow(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "timestamp not ISO 8601 format");
    }
  }
}

// An offset moves the clock time shown: 07:08:09 at -150 minutes is written 04:38:09-02:30. An
// offset of 1440 minutes, a whole day, is not applied and comes out as +00:00.
TEST(FormatIsoTime, WritesUtcInEveryForm) {
  const int64_t march5 = kMarch5 * kSecond + 123'456'789;
  const struct {
    IsoTimeFormat format;
    const char* text;
  } cases[] = {
      {{.time = 0}, "1970-01-01T00:00:00Z"},
      {{.time = march5}, "2024-03-05T07:08:09Z"},
      {{.time = march5, .extended = false}, "20240305T070809Z"},
      {{.time = march5, .fraction = kMilliseconds}, "2024-03-05T07:08:09.123Z"},
      {{.time = march5, .extended = false, .fraction = kMicroseconds}, "20240305T070809.123456Z"},
      {{.time = march5, .withOffset = true}, "2024-03-05T07:08:09+00:00"},
      // A non-zero offset shows the local time of that offset, so the text still names the same instant.
      {{.time = march5, .withOffset = true, .offsetMinutes = 60}, "2024-03-05T08:08:09+01:00"},
      {{.time = march5, .withOffset = true, .offsetMinutes = -150}, "2024-03-05T04:38:09-02:30"},
      {{.time = march5, .withOffset = true, .offsetMinutes = 1440}, "2024-03-05T07:08:09+00:00"},
      // Before 1970 the fraction counts forward from the earlier second.
      {{.time = -1, .fraction = kMilliseconds}, "1969-12-31T23:59:59.999Z"},
      {{.time = -1'500'000'000, .fraction = kMicroseconds}, "1969-12-31T23:59:58.500000Z"},
      {{.time = -kSecond}, "1969-12-31T23:59:59Z"},
      {{.time = INT64_MAX, .fraction = kMicroseconds}, "2262-04-11T23:47:16.854775Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatIsoTime(c.format), c.text) << c.text;
    // What is written reads back as the same instant, cut to the precision written.
    const int64_t unit = c.format.fraction == kMilliseconds   ? 1'000'000
                         : c.format.fraction == kMicroseconds ? 1'000
                                                              : kSecond;
    // Division truncates toward zero, but the text is cut toward the past, so a negative time with
    // a remainder goes one unit lower. For -1 ns in milliseconds the quotient gives 0 and the
    // correction -1'000'000, which is 23:59:59.999.
    int64_t expected = c.format.time / unit * unit;
    if (c.format.time % unit < 0) expected -= unit;
    EXPECT_EQ(ParsedNanos(c.text), expected) << c.text;
  }
  // The earliest time point: its microsecond lies before what a WallTime holds, so it does not read back.
  const char* earliest = "1677-09-21T00:12:43.145224Z";
  // INT64_MIN ends in 775'808 and is cut down to 776'000, which is 192 ns below the smallest
  // value.
  EXPECT_EQ(FormatIsoTime({.time = INT64_MIN, .fraction = kMicroseconds}), earliest);
  EXPECT_EQ(ParseIsoTime(earliest), std::nullopt);
}

TEST(FormatIsoTime, NamedForms) {
  // One nanosecond short of the next second, so rounding instead of cutting would show as
  // 07:08:10. The fixed zone form writes .0000 whatever the fraction is.
  const WallTime march5{nanoseconds(kMarch5 * kSecond + 999'999'999)};
  EXPECT_EQ(TimeToText(WallTime{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(TimeToText(march5), "2024-03-05T07:08:09Z");
  EXPECT_EQ(TimeToTextFixedZone(march5), "2024-03-05T07:08:09.0000-00:00");
}

TEST(ParseIsoTimeToSeconds, FallsBackToFiveMinutesAgo) {
  // The wall time is in milliseconds: 1'767'225'600.5 s less 300 s, cut to whole seconds, gives
  // the 1'767'225'300 expected below.
  platform::ManualClock clock(platform::SteadyTime{}, 1'767'225'600'500);
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(ParseIsoTimeToSeconds("2024-03-05T07:08:09.9Z"), kMarch5);
  // Half a second before 1970 belongs to second -1; truncating toward zero would give 0.
  EXPECT_EQ(ParseIsoTimeToSeconds("1969-12-31T23:59:59.5Z"), -1);
  EXPECT_EQ(ParseIsoTimeToSeconds("yesterday"), 1'767'225'300);
  EXPECT_EQ(ParseIsoTimeToSeconds(nullptr), 1'767'225'300);
}

// Sets a POSIX time zone rule for one test, so that local time does not depend on the machine.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", rule, 1);
    // The C library keeps the zone it has read, so it must be told to read TZ again, here and
    // after restoring it.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set, which the destructor restores by removing the variable; an empty TZ
  // would be a different setting.
  std::optional<std::string> saved_;
};

TEST(ParseCompactLocalTime, ReadsLocalTimeWithDaylightSaving) {
  // POSIX counts offsets westward, so CET-1 is one hour ahead of UTC. Summer time runs from the
  // last Sunday of March to the last Sunday of October.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  platform::ManualClock clock(platform::SteadyTime{}, 1'767'225'600'000);
  platform::ScopedClock scoped(clock);
  const WallTime fallback{std::chrono::seconds(1'767'225'300)};
  const struct {
    const char* text;
    WallTime time;
  } cases[] = {
      {"20240305_080809", WallTime{std::chrono::seconds(kMarch5)}},          // winter: UTC+1
      {"20240705_090809", WallTime{std::chrono::seconds(1'720'163'289)}},    // summer: UTC+2, 07:08:09Z
      {"20230431_000000", fallback},                                         // 31 April
      {"20241305_000000", fallback},
      {"20240305T080809", fallback},
      {"20240305_0808090", fallback},
      {"", fallback},
  };
  // In winter 08:08:09 less one hour and in summer 09:08:09 less two both give 07:08:09Z. 31 April
  // has to be refused explicitly, since mktime would turn it into 1 May.
  for (const auto& c : cases) EXPECT_EQ(ParseCompactLocalTime(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace tessera::util
