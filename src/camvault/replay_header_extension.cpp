/*
 * Turns the raw bytes of a replay header extension into a Unix time in nanoseconds and three
 * flags, or into nothing when they are unusable.
 */
#include "camvault/replay_header_extension.h"

namespace tessera {

namespace {

constexpr std::size_t kExtensionBytes = 12;
// 2^32 - 2,208,988,800: adding it modulo 2^32 moves NTP seconds from 1900 to 1970.
constexpr uint32_t kNtpToUnix = 0x7C558180;

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

std::optional<SReplayHeader> ParseReplayHeaderExtension(std::span<const uint8_t> payload, uint16_t profile) {
  if (profile != kReplayExtensionProfile || payload.size() < kExtensionBytes) return std::nullopt;
  // The sum wraps on purpose: NTP 2,208,988,800 becomes 0, and NTP 0, read as the 2036 rollover,
  // becomes 2,085,978,496.
  const uint32_t seconds = BigEndian32(payload.data()) + kNtpToUnix;
  // The fraction counts 1/2^32 seconds, so 0x80000000 gives 500,000; the product needs 64 bits.
  const uint64_t microseconds = (uint64_t{BigEndian32(payload.data() + 4)} * 1'000'000) >> 32;
  SReplayHeader header;
  header.time = int64_t{seconds} * 1'000'000'000 + static_cast<int64_t>(microseconds) * 1'000;
  // Callers use 0 for "no time", so a returned header must not carry it.
  if (header.time == 0) return std::nullopt;
  const uint8_t flags = payload[8];
  header.cleanPoint = (flags & 0x80) != 0;
  header.end = (flags & 0x40) != 0;
  header.discontinuity = (flags & 0x20) != 0;
  return header;
}

}  // namespace tessera
