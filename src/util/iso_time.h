#pragma once
// ISO 8601 time text: the times cameras send (metadata frames, recordings) and the times the plug-in
// writes into log lines and replay ranges. Time points are UTC nanoseconds since 1970; text is always
// scanned by hand, so a camera's text of any length costs one pass and no recursion.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::util {

using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

enum IsoFraction : int32_t {
  kNoFraction = 0,
  kMilliseconds = 1,  // '.' and 3 digits
  kMicroseconds = 2,  // '.' and 6 digits
};

// What FormatIsoTime writes.
struct IsoTimeFormat {
  int64_t time = 0;       // nanoseconds since 1970-01-01 00:00:00 UTC
  bool extended = true;   // "2024-03-05T07:08:09"; false: the compact "20240305T070809"
  bool withOffset = false;  // false: ends with 'Z'; true: ends with a numeric zone
  int64_t offsetMinutes = 0;
  int32_t fraction = kNoFraction;
};

// The whole text must be one time: year (4 digits, or 2 meaning 1970 to 2069), month and day with
// optional '-', one of 'T' '_' ' ' '|', hour, minute and second with optional ':', an optional '.'
// fraction, and a zone ('Z', +hh, +hhmm or +hh:mm). A date that does not exist, or a time outside what a
// WallTime holds, does not parse.
std::optional<WallTime> ParseIsoTime(std::string_view text);
// As ParseIsoTime; raises std::invalid_argument("timestamp not ISO 8601 format") when it gives nothing.
WallTime ParseIsoTimeOrThrow(const char* text);

// UTC (or, with a non-zero offset, the local time of that offset) in the requested form. An offset
// beyond ±23:59 cannot be written and gives UTC with "+00:00".
std::string FormatIsoTime(const IsoTimeFormat& format);
// "2024-03-05T07:08:09Z".
std::string TimeToText(WallTime time);
// "2024-03-05T07:08:09.0000-00:00": UTC with that suffix written as it stands.
std::string TimeToTextFixedZone(WallTime time);

// ParseIsoTime in whole seconds (rounded down); the current time minus 300 seconds when the text is
// null or does not parse.
int64_t ParseIsoTimeToSeconds(const char* text);
// "20240305_070809" taken as the system's local time (daylight saving as the system decides); the
// current time minus 300 seconds when the text does not have that form or the time does not exist.
WallTime ParseCompactLocalTime(std::string_view text);

}  // namespace tessera::util
