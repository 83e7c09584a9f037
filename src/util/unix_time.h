#pragma once
// The plug-in's own UTC calendar conversion, independent of the process's time zone.

#include <cstdint>

namespace tessera::util {

// Seconds since 1970-01-01 00:00:00 UTC of the given UTC date and time (month 1 to 12), or -1 when a
// field is out of range (years before 1900, second 60 and negative fields included). For a year from
// 1900 to 1969 the answer is the time elapsed since the start of that year.
int64_t MakeUnixTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace tessera::util
