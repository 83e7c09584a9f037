#pragma once
// Parameter sets carried in SDP format parameters: "sprop-parameter-sets" (H.264, a comma-separated list
// of Base64 NAL units) and "sprop-vps", "sprop-sps", "sprop-pps" (H.265, the same form).

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessera::rtsp {

inline constexpr std::size_t kMaxSpropUnits = 32;

// Each non-empty piece decoded; pieces that decode to nothing are left out, and at most kMaxSpropUnits
// units are returned.
std::vector<std::vector<uint8_t>> ParseSpropParameterSets(std::string_view text);

}  // namespace tessera::rtsp
