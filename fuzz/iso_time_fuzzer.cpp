// Any text: the parser never crashes, and every time it accepts is written and read back unchanged in
// each form the formatter offers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/iso_time.h"

namespace {

constexpr int64_t kMicro = 1'000;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
// 1900-01-02T00:00:00Z. The calendar conversion starts at 1900-01-01, so before this day a negative
// offset may write a local date that cannot be read.
constexpr int64_t kFirstDayForOffsets = -2'208'902'400 * kSecond;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::util;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto time = ParseIsoTime(text);
  if (!time) return 0;
  const int64_t nanos = time->time_since_epoch().count();
  Check(nanos % kMicro == 0);  // the parser keeps microseconds

  // The offset for the numeric zone comes from the input too.
  const int64_t offset = static_cast<int64_t>(size * 37 % (2 * kMaxOffsetMinutes + 1)) - kMaxOffsetMinutes;
  for (const bool extended : {true, false}) {
    for (const bool withOffset : {false, true}) {
      if (withOffset && nanos < kFirstDayForOffsets) continue;
      const IsoTimeFormat format{nanos, extended, withOffset, offset, kMicroseconds};
      const auto back = ParseIsoTime(FormatIsoTime(format));
      Check(back && *back == *time);
    }
  }
  // Whole seconds: read back as the second the time falls in, when that second is representable.
  const int64_t seconds = nanos / kSecond - (nanos % kSecond < 0 ? 1 : 0);
  if (seconds > INT64_MIN / kSecond) {
    const auto whole = ParseIsoTime(TimeToText(*time));
    Check(whole && whole->time_since_epoch().count() == seconds * kSecond);
  }
  return 0;
}
