#pragma once
// H.265 parameter sets and slice segments written field by field for the parser and handler tests, with
// the shapes the cases vary; everything else is what a plain Main-profile encoder writes.

#include <algorithm>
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

// The 88 profile bits of profile_tier_level: Main profile.
inline void WriteProfile(BitWriter& w) {
  w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(4, 0xB).U(32, 0).U(11, 0).U(1, 0);
}

// profile_tier_level, level 4.1; each sub-layer below the highest carries its own profile and level.
inline void WriteProfileTierLevel(BitWriter& w, unsigned subLayersMinus1 = 0) {
  WriteProfile(w);
  w.U(8, 123);
  for (unsigned i = 0; i < subLayersMinus1; ++i) w.Bit(1).Bit(1);
  if (subLayersMinus1 > 0) {
    for (unsigned i = subLayersMinus1; i < 8; ++i) w.U(2, 0);
  }
  for (unsigned i = 0; i < subLayersMinus1; ++i) {
    WriteProfile(w);
    w.U(8, 90 + i);
  }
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

// hrd_parameters of a VUI: the same CPB count for every sub-layer.
struct HrdShape {
  bool nal = true;
  bool vcl = false;
  bool subPicture = false;
  bool lowDelay = false;
  std::uint64_t cpbCountMinus1 = 0;
};

struct SpsShape {
  std::uint64_t id = 0;
  unsigned subLayersMinus1 = 0;
  std::uint64_t width = 640;
  std::uint64_t height = 368;
  std::optional<std::array<std::uint32_t, 4>> window{};  // left, right, top, bottom in chroma units
  std::uint64_t log2PocLsbMinus4 = 4;
  std::uint64_t log2MinCbMinus3 = 0;
  std::uint64_t log2DiffCb = 3;  // CTB 64
  std::vector<RefPicSet> refPicSets{{}};
  std::optional<std::uint64_t> longTermCount{};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timing{};
  bool scalingList = false;
  bool pcm = false;
  // The VUI fields before its timing: an extended aspect ratio, colour description, chroma location and
  // default display window.
  bool vuiDescription = false;
  std::optional<HrdShape> hrd{};  // with timing only
  // min_spatial_segmentation_idc, max_bytes_per_pic_denom, max_bits_per_min_cu_denom and the two
  // log2_max_mv_length values.
  std::optional<std::array<std::uint32_t, 5>> restriction{};
};

// scaling_list_data with both kinds of entry: copied from another matrix, and coded coefficient by
// coefficient (with the DC value for the two larger sizes).
inline void WriteScalingListData(BitWriter& w) {
  for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
    for (unsigned matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      const bool coded = matrixId % 2 == 0;
      w.Bit(coded);
      if (!coded) {
        w.Ue(1);
        continue;
      }
      if (sizeId > 1) w.Se(-3);
      const unsigned count = sizeId == 0 ? 16 : 64;
      for (unsigned i = 0; i < count; ++i) w.Se(static_cast<int>(i % 3) - 1);
    }
  }
}

inline void WriteHrd(BitWriter& w, const HrdShape& h, unsigned subLayersMinus1) {
  w.Bit(h.nal).Bit(h.vcl);
  if (h.nal || h.vcl) {
    w.Bit(h.subPicture);
    if (h.subPicture) w.U(8, 23).U(5, 4).Bit(1).U(5, 6);
    w.U(4, 2).U(4, 3);
    if (h.subPicture) w.U(4, 1);
    w.U(5, 23).U(5, 23).U(5, 23);
  }
  for (unsigned i = 0; i <= subLayersMinus1; ++i) {
    // Sub-layer 0 says its rate is fixed and its delay low; the others neither.
    const bool fixed = i == 0;
    w.Bit(fixed);
    if (!fixed) w.Bit(0);
    if (fixed) {
      w.Ue(0);
    } else {
      w.Bit(h.lowDelay);
    }
    if (fixed || !h.lowDelay) w.Ue(h.cpbCountMinus1);
    const bool lowDelay = !fixed && h.lowDelay;
    const std::uint64_t entries = lowDelay ? 1 : std::min<std::uint64_t>(h.cpbCountMinus1 + 1, 64);
    for (int kind = 0; kind < int{h.nal} + int{h.vcl}; ++kind) {
      for (std::uint64_t j = 0; j < entries; ++j) {
        w.Ue(5000 + j).Ue(9000 + j);
        if (h.subPicture) w.Ue(700).Ue(800);
        w.Bit(j % 2);
      }
    }
  }
}

inline Bytes HevcSpsUnit(const SpsShape& s = {}) {
  BitWriter w;
  w.U(4, 0).U(3, s.subLayersMinus1).U(1, 1);
  WriteProfileTierLevel(w, s.subLayersMinus1);
  w.Ue(s.id).Ue(1).Ue(s.width).Ue(s.height);
  w.Bit(s.window.has_value());
  if (s.window) {
    for (std::uint32_t offset : *s.window) w.Ue(offset);
  }
  w.Ue(0).Ue(0).Ue(s.log2PocLsbMinus4);
  w.Bit(1);  // sub-layer ordering, for every sub-layer
  for (unsigned i = 0; i <= s.subLayersMinus1; ++i) w.Ue(4).Ue(0).Ue(0);
  w.Ue(s.log2MinCbMinus3).Ue(s.log2DiffCb).Ue(0).Ue(3).Ue(0).Ue(0);
  w.Bit(s.scalingList);
  if (s.scalingList) {
    w.Bit(1);  // sps_scaling_list_data_present_flag
    WriteScalingListData(w);
  }
  w.Bit(0).Bit(1).Bit(s.pcm);  // amp, sample adaptive offset, pcm
  if (s.pcm) w.U(4, 7).U(4, 7).Ue(0).Ue(1).Bit(1);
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
  const bool vui = s.timing || s.vuiDescription || s.restriction;
  w.Bit(vui);
  if (vui) {
    if (s.vuiDescription) {
      w.Bit(1).U(8, 255).U(16, 4).U(16, 3);            // aspect ratio
      w.Bit(1).Bit(1);                                 // overscan
      w.Bit(1).U(3, 5).Bit(0).Bit(1).U(24, 0x010101);  // video signal type, colour description
      w.Bit(1).Ue(1).Ue(1);                            // chroma location
      w.Bit(0).Bit(0).Bit(0);
      w.Bit(1).Ue(0).Ue(0).Ue(2).Ue(2);  // default display window
    } else {
      w.Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0);  // up to default_display_window_flag
    }
    w.Bit(s.timing.has_value());
    if (s.timing) {
      w.U(32, s.timing->first).U(32, s.timing->second).Bit(1).Ue(0);
      w.Bit(s.hrd.has_value());
      if (s.hrd) WriteHrd(w, *s.hrd, s.subLayersMinus1);
    }
    w.Bit(s.restriction.has_value());
    if (s.restriction) {
      w.Bit(1).Bit(1).Bit(0);
      for (std::uint32_t value : *s.restriction) w.Ue(value);
    }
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
