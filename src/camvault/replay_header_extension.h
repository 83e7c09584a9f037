#pragma once
// The ONVIF replay RTP header extension (profile 0xABAC): the recording's wall-clock time of the packet as
// an NTP time stamp, and the clean-point, end and discontinuity flags.

#include <cstdint>
#include <optional>
#include <span>

namespace tessera {

inline constexpr uint16_t kReplayExtensionProfile = 0xABAC;

struct SReplayHeader {
  int64_t time = 0;  // ns since 1970
  bool cleanPoint = false;
  bool end = false;  // ends a section of the recording, not the requested range
  bool discontinuity = false;
};

// `payload` is the extension's data after its 4-byte header. Nothing for another profile, fewer than 12
// bytes, or a time stamp at the Unix epoch itself, which no recording carries.
std::optional<SReplayHeader> ParseReplayHeaderExtension(std::span<const uint8_t> payload, uint16_t profile);

}  // namespace tessera
