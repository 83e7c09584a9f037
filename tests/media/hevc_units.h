#pragma once
// H.265 parameter sets and slice segments written field by field for the parser and handler tests, with
// the shapes the cases vary; everything else is what a plain Main-profile encoder writes.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "media/bit_writer.h"

namespace tessera::media::test {

using Bytes = std::vector<std::uint8_t>;

// The two-byte NAL unit header: type, layer 0, temporal id plus 1 = 1.
inline Bytes HevcUnit(std::uint8_t type, const Bytes& payload) {
  Bytes unit{static_cast<std::uint8_t>(type << 1), 0x01};
  unit.insert(unit.end(), payload.begin(), payload.end());
  return unit;
}

// profile_tier_level with one layer: Main profile, level 4.1.
inline void WriteProfileTierLevel(BitWriter& w) {
  w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(4, 0xB).U(32, 0).U(11, 0).U(1, 0);
  w.U(8, 123);
}

struct VpsShape {
  std::uint32_t id = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timing{};  // num_units_in_tick, time_scale
  std::uint64_t layerSetsMinus1 = 0;
};

inline Bytes HevcVpsUnit(const VpsShape& s = {}) {
  BitWriter w;
  w.U(4, s.id).U(1, 1).U(1, 1).U(6, 0).U(3, 0).U(1, 1).U(16, 0xFFFF);
  WriteProfileTierLevel(w);
  w.Bit(1).Ue(4).Ue(0).Ue(0);  // sub-layer ordering
  w.U(6, 0).Ue(s.layerSetsMinus1);
  w.Bit(s.timing.has_value());
  if (s.timing) w.U(32, s.timing->first).U(32, s.timing->second).Bit(0).Ue(0);
  w.Bit(0);  // vps_extension_flag
  return HevcUnit(32, w.Nal());
}

// One st_ref_pic_set: either explicit (negative and positive deltas) or predicted from the one before.
struct RefPicSet {
  bool predicted = false;
  std::uint32_t negative = 1;
  std::uint32_t positive = 0;
  std::vector<std::pair<bool, bool>> flags{};  // predicted: used_by_curr_pic_flag, use_delta_flag per entry
};

struct SpsShape {
  std::uint64_t id = 0;
  std::uint64_t width = 640;
  std::uint64_t height = 368;
  std::optional<std::array<std::uint32_t, 4>> window{};  // left, right, top, bottom in chroma units
  std::uint64_t log2PocLsbMinus4 = 4;
  std::uint64_t log2MinCbMinus3 = 0;
  std::uint64_t log2DiffCb = 3;  // CTB 64
  std::vector<RefPicSet> refPicSets{{}};
  std::optional<std::uint64_t> longTermCount{};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timing{};
};

inline Bytes HevcSpsUnit(const SpsShape& s = {}) {
  BitWriter w;
  w.U(4, 0).U(3, 0).U(1, 1);
  WriteProfileTierLevel(w);
  w.Ue(s.id).Ue(1).Ue(s.width).Ue(s.height);
  w.Bit(s.window.has_value());
  if (s.window) {
    for (std::uint32_t offset : *s.window) w.Ue(offset);
  }
  w.Ue(0).Ue(0).Ue(s.log2PocLsbMinus4);
  w.Bit(1).Ue(4).Ue(0).Ue(0);  // sub-layer ordering
  w.Ue(s.log2MinCbMinus3).Ue(s.log2DiffCb).Ue(0).Ue(3).Ue(0).Ue(0);
  w.Bit(0);                // scaling_list_enabled_flag
  w.Bit(0).Bit(1).Bit(0);  // amp, sample adaptive offset, pcm
  w.Ue(s.refPicSets.size());
  for (std::size_t i = 0; i < s.refPicSets.size(); ++i) {
    const RefPicSet& set = s.refPicSets[i];
    if (i != 0) w.Bit(set.predicted);
    if (set.predicted) {
      w.Bit(0).Ue(0);
      for (const auto& [used, useDelta] : set.flags) {
        w.Bit(used);
        if (!used) w.Bit(useDelta);
      }
    } else {
      w.Ue(set.negative).Ue(set.positive);
      // A hostile count is written as it is, with no more entries than a real set could hold.
      for (std::uint64_t j = 0; j < std::uint64_t{set.negative} + set.positive && j < 64; ++j) w.Ue(j).Bit(1);
    }
  }
  w.Bit(s.longTermCount.has_value());
  if (s.longTermCount) {
    w.Ue(*s.longTermCount);
    for (std::uint64_t i = 0; i < *s.longTermCount && i < 64; ++i)
      w.U(static_cast<unsigned>(s.log2PocLsbMinus4 + 4), i).Bit(1);
  }
  w.Bit(1).Bit(1);  // temporal MVP, strong intra smoothing
  w.Bit(s.timing.has_value());
  if (s.timing) {
    w.Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0);  // up to default_display_window_flag
    w.Bit(1).U(32, s.timing->first).U(32, s.timing->second).Bit(0).Bit(0);
    w.Bit(0);  // bitstream_restriction_flag
  }
  w.Bit(0);  // sps_extension_present_flag
  return HevcUnit(33, w.Nal());
}

struct PpsShape {
  std::uint64_t id = 0;
  std::uint64_t spsId = 0;
  bool dependentSlices = false;
  std::uint32_t extraBits = 0;
};

inline Bytes HevcPpsUnit(const PpsShape& s = {}) {
  BitWriter w;
  w.Ue(s.id).Ue(s.spsId).Bit(s.dependentSlices).Bit(0).U(3, s.extraBits);
  w.Bit(0).Bit(0).Ue(0).Ue(0).Se(0);  // sign hiding, cabac init, ref idx defaults, init_qp_minus26
  return HevcUnit(34, w.Nal());
}

struct SliceShape {
  std::uint8_t type = 1;  // TRAIL_R
  bool first = true;
  std::uint32_t ppsId = 0;
  std::uint32_t extraBits = 0;        // as the PPS says
  bool dependentFlagPresent = false;  // the PPS enables dependent slice segments
  bool dependent = false;
  unsigned addressBits = 0;  // as the PPS's SPS says, for a slice that is not first
  std::uint32_t address = 0;
  std::uint32_t sliceType = 1;  // 0 B, 1 P, 2 I
  std::uint32_t tag = 0;        // tells the pictures apart
};

inline Bytes HevcSliceUnit(const SliceShape& s) {
  BitWriter w;
  w.Bit(s.first);
  if (s.type >= 16 && s.type <= 23) w.Bit(0);
  w.Ue(s.ppsId);
  if (!s.first) {
    if (s.dependentFlagPresent) w.Bit(s.dependent);
    w.U(s.addressBits, s.address);
  }
  if (!s.dependent) w.U(s.extraBits, 0).Ue(s.sliceType);
  w.U(16, s.tag);
  return HevcUnit(s.type, w.Nal());
}

}  // namespace tessera::media::test
