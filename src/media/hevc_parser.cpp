/*
 * Steps through H.265 parameter sets and the start of slice segment headers bit by bit, keeping
 * the few values the packet handler needs and reading past the rest, because no field can be found
 * without consuming those before it. ParseHevcVps, ParseHevcSps and ParseHevcPps turn one NAL unit
 * into a filled struct or nothing. The HevcParser methods of similar names call them, store the
 * result under its id and take the frame rate from VPS or SPS timing. ParseSliceHeader goes from
 * the slice's PPS id to that PPS and on to its SPS, so both must have been stored before the slice
 * arrives. Reads are checked in groups through the reader's Overrun().
 */
#include "media/hevc_parser.h"

#include <algorithm>

namespace tessera::media {
namespace {

constexpr unsigned kNalHeaderBits = 16;
// Made up of 2 + 1 + 5 bits for profile space, tier and profile, 32 compatibility flags, 4 source
// flags, 43 bits whose meaning depends on the profile, and 1 last bit: 88 in all.
constexpr unsigned kProfileBits = 88;  // general_profile_space to general_inbld_flag, and the same per sub-layer
constexpr unsigned kLevelBits = 8;
// The field is three bits wide and could hold 7, so both parsers that read it compare it with this
// limit before it drives any loop.
constexpr unsigned kMaxSubLayersMinus1 = 6;
constexpr unsigned kSubLayerSlots = 8;
constexpr std::uint32_t kMaxLayerSetsMinus1 = 1023;
constexpr std::uint32_t kMaxChromaFormat = 3;
constexpr std::uint32_t kMaxBitDepthMinus8 = 8;
constexpr std::uint32_t kMaxPocLsbMinus4 = 12;
constexpr std::uint32_t kMinCtbLog2 = 4;
constexpr std::uint32_t kMaxCtbLog2 = 6;
constexpr std::uint32_t kMinCbLog2 = 3;
// Also the size of the deltaPocs array in SkipShortTermRefPicSets, so the count check in
// ParseHevcSps and this array have to change together.
constexpr std::uint32_t kMaxShortTermSets = 64;
constexpr std::uint32_t kMaxDeltaPocs = 16;
constexpr std::uint32_t kMaxLongTermPictures = 32;
constexpr std::uint32_t kMaxCpbCountMinus1 = 31;
// The largest side of the largest level's picture (level 6.2: 8 × 35,651,584 samples, square-rooted).
constexpr std::uint32_t kMaxPictureSide = 16888;
constexpr std::uint32_t kMaxSliceType = 2;
constexpr std::uint32_t kExtendedSar = 255;
constexpr unsigned kScalingSizes = 4;
constexpr unsigned kScalingMatrices = 6;
constexpr unsigned kMaxScalingCoefficients = 64;

// Bounds of the NAL types whose slice headers carry no_output_of_prior_pics_flag; the reserved
// types 22 and 23 are inside the range.
enum NalType : std::uint8_t {
  kBlaWLp = 16,
  kRsvIrapVcl23 = 23,
};

// Past the NAL header; a reader over a unit too short to hold one has already overrun.
HevcBitReader ReaderAfterHeader(std::span<const std::uint8_t> unit) {
  // For parameter sets, which arrive with their two header bytes. ParseSliceHeader gets its bytes
  // without them and builds its own reader.
  HevcBitReader reader(unit);
  reader.ReadBits(kNalHeaderBits);
  return reader;
}

// Reads `bits` bits in pieces of at most 32.
void Skip(HevcBitReader& reader, unsigned bits) {
  // A run of 88 bits is read as 32, 32 and 24. Stopping at an overrun saves pointless reads once
  // the unit has ended.
  while (bits > 0 && !reader.Overrun()) {
    const unsigned n = std::min(bits, 32u);
    reader.ReadBits(n);
    bits -= n;
  }
}

// profile_tier_level (7.3.3): read past; nothing in it is used.
void ParseProfileTierLevel(HevcBitReader& reader, bool profilePresent, unsigned maxNumSubLayersMinus1) {
  // Only the profile part depends on profilePresent; the general level byte follows in either
  // case.
  if (profilePresent) Skip(reader, kProfileBits);
  reader.ReadBits(kLevelBits);
  // The flags of all sub-layers come before the data of the first one, so they have to be
  // remembered until the second loop. The callers' limit of 6 keeps the index inside the eight
  // slots.
  std::array<bool, kSubLayerSlots> profileFlags{};
  std::array<bool, kSubLayerSlots> levelFlags{};
  for (unsigned i = 0; i < maxNumSubLayersMinus1; ++i) {
    profileFlags[i] = reader.ReadBit() != 0;
    levelFlags[i] = reader.ReadBit() != 0;
  }
  // With any sub-layer flags present, the pairs are padded to eight: for a value of 2, two real
  // pairs and six reserved ones make 16 bits. With 0 there is no padding at all, and reading it
  // would shift everything after it.
  if (maxNumSubLayersMinus1 > 0) {
    for (unsigned i = maxNumSubLayersMinus1; i < kSubLayerSlots; ++i) reader.ReadBits(2);
  }
  for (unsigned i = 0; i < maxNumSubLayersMinus1; ++i) {
    if (profileFlags[i]) Skip(reader, kProfileBits);
    if (levelFlags[i]) reader.ReadBits(kLevelBits);
  }
}

// The three ue(v) per sub-layer of the ordering information, for the VPS and the SPS alike.
void SkipSubLayerOrdering(HevcBitReader& reader, unsigned maxSubLayersMinus1) {
  // With the flag clear, one triple is coded, for the highest sub-layer. For maxSubLayersMinus1 =
  // 2 the loop then runs once, at i = 2; with the flag set it runs for 0, 1 and 2.
  const bool everyLayer = reader.ReadBit() != 0;
  for (unsigned i = everyLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && !reader.Overrun(); ++i) {
    reader.ReadUe();
    reader.ReadUe();
    reader.ReadUe();
  }
}

// scaling_list_data (7.3.4).
void ParseScalingListData(HevcBitReader& reader) {
  for (unsigned sizeId = 0; sizeId < kScalingSizes; ++sizeId) {
    // The 32×32 size has two matrices, ids 0 and 3, where the smaller sizes have six each, hence
    // the step of 3.
    for (unsigned matrixId = 0; matrixId < kScalingMatrices; matrixId += sizeId == 3 ? 3 : 1) {
      if (reader.Overrun()) return;
      // A clear flag means the list is copied from another or from the defaults, so one delta
      // follows in place of coefficients.
      if (reader.ReadBit() == 0) {
        reader.ReadUe();  // scaling_list_pred_matrix_id_delta
        continue;
      }
      // Gives 16 coefficients for sizeId 0 and 64 for sizeId 1. Sizes 2 and 3 would give 256 and
      // 1024 but are coded as 64 values plus a separate DC value, which is why the cap and the
      // next line belong together.
      const unsigned coefficients = std::min(kMaxScalingCoefficients, 1u << (4 + (sizeId << 1)));
      if (sizeId > 1) reader.ReadSe();  // scaling_list_dc_coef_minus8
      for (unsigned i = 0; i < coefficients && !reader.Overrun(); ++i) reader.ReadSe();
    }
  }
}

// The st_ref_pic_set structures of an SPS (7.3.7); false when one is out of bounds. deltaPocs holds each
// set's NumDeltaPocs, which a set predicted from an earlier one needs.
bool SkipShortTermRefPicSets(HevcBitReader& reader, std::uint32_t count) {
  std::array<std::uint32_t, kMaxShortTermSets> deltaPocs{};
  for (std::uint32_t index = 0; index < count; ++index) {
    // The first set has nothing to be predicted from and carries no flag, so the short circuit
    // must leave the bit unread for index 0.
    const bool predicted = index != 0 && reader.ReadBit() != 0;
    if (predicted) {
      // In an SPS the reference is always the set just before (delta_idx_minus1 is a slice header's).
      reader.ReadBit();  // delta_rps_sign
      reader.ReadUe();   // abs_delta_rps_minus1
      std::uint32_t kept = 0;
      // The bound is inclusive because the reference picture itself is a candidate besides its
      // deltas: a reference set with 3 deltas has 4 entries here, and the new set can keep 0 to 4
      // of them.
      for (std::uint32_t j = 0; j <= deltaPocs[index - 1] && !reader.Overrun(); ++j) {
        const bool used = reader.ReadBit() != 0;
        // use_delta_flag is coded only when the used flag is 0 and counts as 1 otherwise. An entry
        // coded as 1 therefore takes one bit and is kept, 01 takes two and is kept, and 00 is
        // dropped.
        const bool useDelta = used || reader.ReadBit() != 0;
        if (useDelta) ++kept;
      }
      // Prediction can add one delta per set, so the limit is applied here too; it holds the loop
      // over the next predicted set to 17 entries.
      if (kept > kMaxDeltaPocs) return false;
      deltaPocs[index] = kept;
    } else {
      const std::uint32_t negative = reader.ReadUe();
      const std::uint32_t positive = reader.ReadUe();
      // The sum is tested by subtraction because both counts can be very large: 2 + 0xFFFFFFFF
      // would wrap to 1 and pass, while 0xFFFFFFFF > 16 - 2 is refused. negative has to be tested
      // first, or the subtraction itself could wrap.
      if (reader.Overrun() || negative > kMaxDeltaPocs || positive > kMaxDeltaPocs - negative) return false;
      for (std::uint32_t j = 0; j < negative + positive && !reader.Overrun(); ++j) {
        reader.ReadUe();   // delta_poc_s0_minus1 or delta_poc_s1_minus1
        reader.ReadBit();  // used_by_curr_pic_s0_flag or used_by_curr_pic_s1_flag
      }
      deltaPocs[index] = negative + positive;
    }
    if (reader.Overrun()) return false;
  }
  return true;
}

// sub_layer_hrd_parameters (E.2.3): one entry per CPB.
void ParseSubLayerHrd(HevcBitReader& reader, std::uint32_t cpbCount, bool subPictureParameters) {
  for (std::uint32_t i = 0; i < cpbCount && !reader.Overrun(); ++i) {
    reader.ReadUe();  // bit_rate_value_minus1
    reader.ReadUe();  // cpb_size_value_minus1
    if (subPictureParameters) {
      reader.ReadUe();  // cpb_size_du_value_minus1
      reader.ReadUe();  // bit_rate_du_value_minus1
    }
    reader.ReadBit();  // cbr_flag
  }
}

// hrd_parameters (E.2.2); false when a CPB count is beyond the 32 H.265 allows, which would otherwise size
// a loop from a damaged unit.
bool ParseHrd(HevcBitReader& reader, bool commonInfPresent, unsigned maxSubLayersMinus1) {
  // These three stay false when the common part is absent, and the sub-layer loop then reads no
  // CPB entries.
  bool nalHrd = false;
  bool vclHrd = false;
  bool subPictureParameters = false;
  if (commonInfPresent) {
    nalHrd = reader.ReadBit() != 0;
    vclHrd = reader.ReadBit() != 0;
    if (nalHrd || vclHrd) {
      subPictureParameters = reader.ReadBit() != 0;
      // tick_divisor_minus2, du_cpb_removal_delay_increment_length_minus1,
      // sub_pic_cpb_params_in_pic_timing_sei_flag, dpb_output_delay_du_length_minus1
      if (subPictureParameters) reader.ReadBits(8 + 5 + 1 + 5);
      reader.ReadBits(4 + 4);                        // bit_rate_scale, cpb_size_scale
      if (subPictureParameters) reader.ReadBits(4);  // cpb_size_du_scale
      reader.ReadBits(5 + 5 + 5);                    // the three delay lengths
    }
  }
  for (unsigned i = 0; i <= maxSubLayersMinus1 && !reader.Overrun(); ++i) {
    const bool fixedGeneral = reader.ReadBit() != 0;
    // The second flag is coded only when the first is 0; a rate fixed in general is also fixed
    // within the sequence, so no bit may be read for it then.
    const bool fixedWithinCvs = fixedGeneral || reader.ReadBit() != 0;
    bool lowDelay = false;
    if (fixedWithinCvs) {
      reader.ReadUe();  // elemental_duration_in_tc_minus1
    } else {
      lowDelay = reader.ReadBit() != 0;
    }
    // A low-delay sub-layer codes no count and has one CPB, which the starting value of 0 stands
    // for.
    std::uint32_t cpbCountMinus1 = 0;
    if (!lowDelay) cpbCountMinus1 = reader.ReadUe();
    if (reader.Overrun() || cpbCountMinus1 > kMaxCpbCountMinus1) return false;
    // The NAL and VCL parameters share one count but are coded as two separate runs, so with both
    // flags set the entries are read twice over.
    if (nalHrd) ParseSubLayerHrd(reader, cpbCountMinus1 + 1, subPictureParameters);
    if (vclHrd) ParseSubLayerHrd(reader, cpbCountMinus1 + 1, subPictureParameters);
  }
  return !reader.Overrun();
}

// vui_parameters (E.2.1), read whole so that a set cut inside it is known; false when its HRD parameters
// are out of bounds.
bool ParseVui(HevcBitReader& reader, HevcSps& sps) {
  if (reader.ReadBit() != 0) {  // aspect_ratio_info_present_flag
    // The extended value is followed by a 16-bit width and a 16-bit height, read here as one
    // piece; other values have nothing after them.
    if (reader.ReadBits(8) == kExtendedSar) reader.ReadBits(32);
  }
  if (reader.ReadBit() != 0) reader.ReadBit();  // overscan_info_present_flag, overscan_appropriate_flag
  if (reader.ReadBit() != 0) {                  // video_signal_type_present_flag
    reader.ReadBits(4);                         // video_format, video_full_range_flag
    // The colour description is three bytes: primaries, transfer characteristics and matrix
    // coefficients.
    if (reader.ReadBit() != 0) reader.ReadBits(24);
  }
  if (reader.ReadBit() != 0) {  // chroma_loc_info_present_flag
    reader.ReadUe();
    reader.ReadUe();
  }
  reader.ReadBits(3);           // neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag
  if (reader.ReadBit() != 0) {  // default_display_window_flag
    // The default display window is read past and not taken off the picture size; Width() and
    // Height() use the conformance window alone.
    for (int i = 0; i < 4; ++i) reader.ReadUe();
  }
  sps.vui_timing_info_present_flag = reader.ReadBit();
  if (sps.vui_timing_info_present_flag != 0) {
    sps.vui_num_units_in_tick = reader.ReadBits(32);
    sps.vui_time_scale = reader.ReadBits(32);
    if (reader.ReadBit() != 0) reader.ReadUe();  // vui_poc_proportional_to_timing_flag, its tick count
    sps.vui_hrd_parameters_present_flag = reader.ReadBit();
    // The HRD loop runs once per sub-layer, so it needs the sub-layer count that ParseHevcSps read
    // near the start of the same SPS.
    if (sps.vui_hrd_parameters_present_flag != 0 && !ParseHrd(reader, true, sps.sps_max_sub_layers_minus1)) {
      return false;
    }
  }
  sps.bitstream_restriction_flag = reader.ReadBit();
  if (sps.bitstream_restriction_flag != 0) {
    // tiles_fixed_structure_flag, motion_vectors_over_pic_boundaries_flag, restricted_ref_pic_lists_flag
    reader.ReadBits(3);
    sps.min_spatial_segmentation_idc = reader.ReadUe();
    sps.max_bytes_per_pic_denom = reader.ReadUe();
    sps.max_bits_per_min_cu_denom = reader.ReadUe();
    sps.log2_max_mv_length_horizontal = reader.ReadUe();
    sps.log2_max_mv_length_vertical = reader.ReadUe();
  }
  return !reader.Overrun();
}

// The number of bits that can tell value different addresses apart: 510 gives 9, 512 also gives 9
// and 513 gives 10. Both 0 and 1 give 0.
std::uint32_t CeilLog2(std::uint32_t value) {
  std::uint32_t bits = 0;
  while (bits < 32 && (std::uint64_t{1} << bits) < value) ++bits;
  return bits;
}

}  // namespace

// The window offsets count chroma samples and are scaled to luma samples first. The 32-bit
// subtraction cannot wrap for an SPS that came from ParseHevcSps, which refuses a window that
// leaves nothing of the picture.
std::uint32_t HevcSps::Width() const {
  return pic_width_in_luma_samples - SubWidthC * (conf_win_left_offset + conf_win_right_offset);
}

// For 4:2:0 video coded 1088 lines high with a bottom offset of 4, the result is 1088 - 2 × (0 +
// 4) = 1080.
std::uint32_t HevcSps::Height() const {
  return pic_height_in_luma_samples - SubHeightC * (conf_win_top_offset + conf_win_bottom_offset);
}

std::optional<HevcVps> ParseHevcVps(std::span<const std::uint8_t> unit) {
  HevcBitReader reader = ReaderAfterHeader(unit);
  HevcVps vps;
  vps.vps_video_parameter_set_id = reader.ReadBits(4);
  reader.ReadBits(2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
  vps.vps_max_layers_minus1 = reader.ReadBits(6);
  vps.vps_max_sub_layers_minus1 = reader.ReadBits(3);
  vps.vps_temporal_id_nesting_flag = reader.ReadBit();
  reader.ReadBits(16);  // vps_reserved_0xffff_16bits
  // Has to come before ParseProfileTierLevel, which uses the sub-layer count to index its flag
  // arrays.
  if (reader.Overrun() || vps.vps_max_sub_layers_minus1 > kMaxSubLayersMinus1) return std::nullopt;
  ParseProfileTierLevel(reader, true, vps.vps_max_sub_layers_minus1);
  SkipSubLayerOrdering(reader, vps.vps_max_sub_layers_minus1);
  vps.vps_max_layer_id = reader.ReadBits(6);
  vps.vps_num_layer_sets_minus1 = reader.ReadUe();
  if (reader.Overrun() || vps.vps_num_layer_sets_minus1 > kMaxLayerSetsMinus1) return std::nullopt;
  // Starts at 1 because layer set 0 is implied and has no flags in the stream.
  for (std::uint32_t i = 1; i <= vps.vps_num_layer_sets_minus1 && !reader.Overrun(); ++i) {
    // The 6-bit maximum id makes this up to 64 flags per set, more than one read may take, so it
    // goes through Skip.
    Skip(reader, vps.vps_max_layer_id + 1);  // layer_id_included_flag
  }
  vps.vps_timing_info_present_flag = reader.ReadBit();
  if (vps.vps_timing_info_present_flag != 0) {
    vps.vps_num_units_in_tick = reader.ReadBits(32);
    vps.vps_time_scale = reader.ReadBits(32);
  }
  // What follows (the POC proportionality, the HRD parameters) is not needed.
  if (reader.Overrun()) return std::nullopt;
  return vps;
}

std::optional<HevcSps> ParseHevcSps(std::span<const std::uint8_t> unit) {
  HevcBitReader reader = ReaderAfterHeader(unit);
  HevcSps sps;
  sps.sps_video_parameter_set_id = reader.ReadBits(4);
  sps.sps_max_sub_layers_minus1 = reader.ReadBits(3);
  reader.ReadBit();  // sps_temporal_id_nesting_flag
  if (reader.Overrun() || sps.sps_max_sub_layers_minus1 > kMaxSubLayersMinus1) return std::nullopt;
  ParseProfileTierLevel(reader, true, sps.sps_max_sub_layers_minus1);

  sps.sps_seq_parameter_set_id = reader.ReadUe();
  sps.chroma_format_idc = reader.ReadUe();
  // The id later selects the slot in the parser's and the packet handler's stores, so a value
  // beyond the last slot has to end the parse here.
  if (reader.Overrun() || sps.sps_seq_parameter_set_id > HevcParser::kMaxSpsId ||
      sps.chroma_format_idc > kMaxChromaFormat) {
    return std::nullopt;
  }
  if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadBit();
  sps.pic_width_in_luma_samples = reader.ReadUe();
  sps.pic_height_in_luma_samples = reader.ReadUe();
  sps.conformance_window_flag = reader.ReadBit();
  if (sps.conformance_window_flag != 0) {
    sps.conf_win_left_offset = reader.ReadUe();
    sps.conf_win_right_offset = reader.ReadUe();
    sps.conf_win_top_offset = reader.ReadUe();
    sps.conf_win_bottom_offset = reader.ReadUe();
  }
  // Besides refusing empty pictures, these limits keep the later 32-bit arithmetic in range: at
  // the largest side and the smallest block of 16, the picture has 1056 × 1056 = 1,115,136 blocks.
  if (reader.Overrun() || sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0 ||
      sps.pic_width_in_luma_samples > kMaxPictureSide || sps.pic_height_in_luma_samples > kMaxPictureSide) {
    return std::nullopt;
  }
  // Chroma subsampling (Table 6-1): 4:2:0 halves both ways, 4:2:2 across only; monochrome, 4:4:4 and
  // separate planes none.
  const bool separate = sps.separate_colour_plane_flag != 0;
  sps.SubWidthC = !separate && (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
  sps.SubHeightC = !separate && sps.chroma_format_idc == 1 ? 2 : 1;
  // Computed in 64 bits because the offsets are unchecked so far. A left offset of 0x80000000
  // doubled would wrap to 0 in 32 bits and look like no cropping.
  const std::uint64_t cropX =
      std::uint64_t{sps.SubWidthC} * (std::uint64_t{sps.conf_win_left_offset} + sps.conf_win_right_offset);
  const std::uint64_t cropY =
      std::uint64_t{sps.SubHeightC} * (std::uint64_t{sps.conf_win_top_offset} + sps.conf_win_bottom_offset);
  if (cropX >= sps.pic_width_in_luma_samples || cropY >= sps.pic_height_in_luma_samples) return std::nullopt;

  sps.bit_depth_luma_minus8 = reader.ReadUe();
  sps.bit_depth_chroma_minus8 = reader.ReadUe();
  sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUe();
  if (reader.Overrun() || sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 ||
      sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8 || sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxPocLsbMinus4) {
    return std::nullopt;
  }
  SkipSubLayerOrdering(reader, sps.sps_max_sub_layers_minus1);

  sps.log2_min_luma_coding_block_size_minus3 = reader.ReadUe();
  sps.log2_diff_max_min_luma_coding_block_size = reader.ReadUe();
  // Each part is limited to 3 before they are added, so the sum below cannot wrap. It can still
  // reach 3 + 3 + 3 = 9, which is why CtbLog2SizeY is checked again on its own.
  if (reader.Overrun() || sps.log2_min_luma_coding_block_size_minus3 > kMaxCtbLog2 - kMinCbLog2 ||
      sps.log2_diff_max_min_luma_coding_block_size > kMaxCtbLog2 - kMinCbLog2) {
    return std::nullopt;
  }
  sps.MinCbLog2SizeY = sps.log2_min_luma_coding_block_size_minus3 + kMinCbLog2;
  sps.CtbLog2SizeY = sps.MinCbLog2SizeY + sps.log2_diff_max_min_luma_coding_block_size;
  if (sps.CtbLog2SizeY < kMinCtbLog2 || sps.CtbLog2SizeY > kMaxCtbLog2) return std::nullopt;
  const std::uint32_t ctbSize = 1u << sps.CtbLog2SizeY;
  // Rounded up, since a block cut by the picture edge still counts. A 1920×1080 picture with
  // 64-sample blocks has 30 × 17 = 510, and the slice header's address width depends on this
  // number.
  sps.PicWidthInCtbsY = (sps.pic_width_in_luma_samples + ctbSize - 1) / ctbSize;
  sps.PicHeightInCtbsY = (sps.pic_height_in_luma_samples + ctbSize - 1) / ctbSize;
  sps.PicSizeInCtbsY = sps.PicWidthInCtbsY * sps.PicHeightInCtbsY;

  for (int i = 0; i < 4; ++i) reader.ReadUe();  // transform block sizes and hierarchy depths
  // The second flag exists only when the first is set, and without it the default lists apply. The
  // order of the two reads in this condition is therefore part of the syntax.
  if (reader.ReadBit() != 0 && reader.ReadBit() != 0) ParseScalingListData(reader);
  reader.ReadBits(2);           // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (reader.ReadBit() != 0) {  // pcm_enabled_flag
    reader.ReadBits(8);         // PCM sample bit depths
    reader.ReadUe();
    reader.ReadUe();
    reader.ReadBit();
  }
  sps.num_short_term_ref_pic_sets = reader.ReadUe();
  // Must precede the call below, whose array has one slot per permitted set.
  if (reader.Overrun() || sps.num_short_term_ref_pic_sets > kMaxShortTermSets) return std::nullopt;
  if (!SkipShortTermRefPicSets(reader, sps.num_short_term_ref_pic_sets)) return std::nullopt;

  sps.long_term_ref_pics_present_flag = reader.ReadBit();
  if (sps.long_term_ref_pics_present_flag != 0) {
    sps.num_long_term_ref_pics_sps = reader.ReadUe();
    if (reader.Overrun() || sps.num_long_term_ref_pics_sps > kMaxLongTermPictures) return std::nullopt;
    for (std::uint32_t i = 0; i < sps.num_long_term_ref_pics_sps && !reader.Overrun(); ++i) {
      // The width is that of the picture order count's low bits, 4 to 16, from a field whose limit
      // was checked earlier.
      reader.ReadBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
      reader.ReadBit();                                            // used_by_curr_pic_lt_sps_flag
    }
  }
  sps.sps_temporal_mvp_enabled_flag = reader.ReadBit();
  sps.strong_intra_smoothing_enabled_flag = reader.ReadBit();
  sps.vui_parameters_present_flag = reader.ReadBit();
  if (sps.vui_parameters_present_flag != 0 && !ParseVui(reader, sps)) return std::nullopt;
  // Catches an SPS that ended within the fields read since the last check, when there is no VUI to
  // report it.
  if (reader.Overrun()) return std::nullopt;
  return sps;
}

// Reads just the leading fields, which are the ones a slice header depends on. The SPS it names
// need not be known yet; ParseSliceHeader looks it up when a slice uses this PPS.
std::optional<HevcPps> ParseHevcPps(std::span<const std::uint8_t> unit) {
  HevcBitReader reader = ReaderAfterHeader(unit);
  HevcPps pps;
  pps.pps_pic_parameter_set_id = reader.ReadUe();
  pps.pps_seq_parameter_set_id = reader.ReadUe();
  pps.dependent_slice_segments_enabled_flag = reader.ReadBit();
  pps.output_flag_present_flag = reader.ReadBit();
  pps.num_extra_slice_header_bits = reader.ReadBits(3);
  if (reader.Overrun() || pps.pps_pic_parameter_set_id > HevcParser::kMaxPpsId ||
      pps.pps_seq_parameter_set_id > HevcParser::kMaxSpsId) {
    return std::nullopt;
  }
  return pps;
}

// Forgets the stored sets along with the timing, so ParseSliceHeader answers nothing until a PPS
// and its SPS have been parsed again.
void HevcParser::Init() {
  vps_ = {};
  sps_ = {};
  pps_ = {};
  frameRate_ = kDefaultFrameRate;
  timingKnown_ = false;
}

// Called for VPS and SPS alike, so the set parsed last decides the rate. A zero tick would divide
// by zero and leaves the earlier rate in place. The division drops the fraction: 30000 / 1001
// gives 29, and 1 / 2 gives 0, which is raised to 1.
void HevcParser::TakeTiming(std::uint32_t unitsInTick, std::uint32_t timeScale) {
  if (unitsInTick == 0) return;
  timingKnown_ = true;
  frameRate_ = std::max<std::uint32_t>(timeScale / unitsInTick, 1);
}

// The set is parsed into a local first, so a refused unit changes neither the stored VPS nor the
// frame rate. The id comes from four bits and is 0 to 15.
std::optional<std::uint32_t> HevcParser::ParseVps(std::span<const std::uint8_t> unit) {
  const auto vps = ParseHevcVps(unit);
  if (!vps) return std::nullopt;
  const std::uint32_t id = vps->vps_video_parameter_set_id;
  vps_[id] = *vps;
  if (vps->vps_timing_info_present_flag != 0) TakeTiming(vps->vps_num_units_in_tick, vps->vps_time_scale);
  return id;
}

// Replacing an SPS takes effect at once for the PPSs that name it, because they hold its id and
// not its contents.
std::optional<std::uint32_t> HevcParser::ParseSps(std::span<const std::uint8_t> unit) {
  const auto sps = ParseHevcSps(unit);
  if (!sps) return std::nullopt;
  const std::uint32_t id = sps->sps_seq_parameter_set_id;
  sps_[id] = *sps;
  if (sps->vui_timing_info_present_flag != 0) TakeTiming(sps->vui_num_units_in_tick, sps->vui_time_scale);
  return id;
}

std::optional<std::uint32_t> HevcParser::ParsePps(std::span<const std::uint8_t> unit) {
  const auto pps = ParseHevcPps(unit);
  if (!pps) return std::nullopt;
  const std::uint32_t id = pps->pps_pic_parameter_set_id;
  pps_[id] = *pps;
  return id;
}

// Takes the bytes after the two-byte NAL header, and the NAL type separately because it decides
// whether one flag is present. Reading ends at slice_type; an id without a stored PPS or SPS gives
// nothing, since the layout of the rest would be unknown.
std::optional<HevcSliceHeader> HevcParser::ParseSliceHeader(std::span<const std::uint8_t> afterHeader,
                                                            std::uint8_t nalUnitType) const {
  HevcBitReader reader(afterHeader);
  HevcSliceHeader header;
  header.first_slice_segment_in_pic_flag = static_cast<std::uint8_t>(reader.ReadBit());
  if (nalUnitType >= kBlaWLp && nalUnitType <= kRsvIrapVcl23) {
    header.no_output_of_prior_pics_flag = static_cast<std::uint8_t>(reader.ReadBit());
  }
  const std::uint32_t ppsId = reader.ReadUe();
  // ppsId comes straight from the stream, so this test has to stand before it is used as an index.
  if (reader.Overrun() || !HasPps(ppsId)) return std::nullopt;
  const HevcPps& pps = *pps_[ppsId];
  const HevcSps* sps = Sps(pps.pps_seq_parameter_set_id);
  if (sps == nullptr) return std::nullopt;
  header.slice_pic_parameter_set_id = static_cast<std::uint8_t>(ppsId);
  if (header.first_slice_segment_in_pic_flag == 0) {
    if (pps.dependent_slice_segments_enabled_flag != 0) {
      header.dependent_slice_segment_flag = static_cast<std::uint8_t>(reader.ReadBit());
    }
    // For 510 blocks the address takes 9 bits, which can also express 510 and 511; the next line
    // refuses those two as outside the picture.
    header.slice_segment_address = reader.ReadBits(CeilLog2(sps->PicSizeInCtbsY));
    if (header.slice_segment_address >= sps->PicSizeInCtbsY) return std::nullopt;
  }
  // A dependent segment takes these fields from the independent one before it, so its slice_type
  // is not read here. The opening segment of a picture never has the dependent flag read, so its
  // type is always parsed.
  if (header.dependent_slice_segment_flag == 0) {
    header.num_slice_reserved_flags = static_cast<std::uint8_t>(pps.num_extra_slice_header_bits);
    // The PPS sets how many bits lie here, 0 to 7. Leaving them unread would make slice_type start
    // at the wrong bit.
    reader.ReadBits(pps.num_extra_slice_header_bits);  // slice_reserved_flag
    const std::uint32_t sliceType = reader.ReadUe();
    if (sliceType > kMaxSliceType) return std::nullopt;
    header.slice_type = static_cast<std::uint8_t>(sliceType);
  }
  if (reader.Overrun()) return std::nullopt;
  return header;
}

}  // namespace tessera::media
