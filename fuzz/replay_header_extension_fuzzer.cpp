// Replay RTP header extensions as a camera sends them: the first two bytes are the profile, the rest the
// extension's data. A time comes only from the ONVIF profile with its 12 bytes, is never the epoch, and
// written back as an NTP time stamp reads as the same time to the microsecond.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "camvault/replay_header_extension.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint16_t profile = static_cast<uint16_t>(data[0] << 8 | data[1]);
  // Storage of exactly the payload's size, so that a read past it is caught.
  const std::vector<uint8_t> payload(data + 2, data + size);
  const auto header = tessera::ParseReplayHeaderExtension(payload, profile);
  if (!header) return 0;
  Check(profile == tessera::kReplayExtensionProfile && payload.size() >= 12 && header->time > 0);
  Check(header->time % 1000 == 0);

  const int64_t seconds = header->time / 1'000'000'000;
  const int64_t microseconds = header->time / 1000 % 1'000'000;
  Check(seconds <= UINT32_MAX);
  const uint32_t ntp = static_cast<uint32_t>(seconds + 2'208'988'800LL);
  const uint32_t fraction = static_cast<uint32_t>(((static_cast<uint64_t>(microseconds) << 32) + 999'999) / 1'000'000);
  std::vector<uint8_t> again = {static_cast<uint8_t>(ntp >> 24),
                                static_cast<uint8_t>(ntp >> 16),
                                static_cast<uint8_t>(ntp >> 8),
                                static_cast<uint8_t>(ntp),
                                static_cast<uint8_t>(fraction >> 24),
                                static_cast<uint8_t>(fraction >> 16),
                                static_cast<uint8_t>(fraction >> 8),
                                static_cast<uint8_t>(fraction),
                                payload[8],
                                0,
                                0,
                                0};
  const auto reread = tessera::ParseReplayHeaderExtension(again, profile);
  Check(reread && reread->time == header->time && reread->end == header->end);
  return 0;
}
