#pragma once
// What the H.265 handler needs of the bitstream: the ids of the video, sequence and picture parameter sets
// (VPS, SPS, PPS), the picture size, a frame rate, and the first fields of each slice segment header up to
// slice_type. One record is kept per parameter-set id. The units come from the camera: a set that is cut
// short or holds an id, count or size beyond what H.265 allows is refused whole and changes nothing, and
// no loop or table is sized by a value before it has been bounded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "media/h264_bit_reader.h"

namespace tessera::media {

// The bit reader is the H.264 one: the emulation-prevention rules and Exp-Golomb codes are the same.
using HevcBitReader = H264BitReader;

struct HevcVps {
  std::uint32_t vps_video_parameter_set_id = 0;
  std::uint32_t vps_max_layers_minus1 = 0;
  std::uint32_t vps_max_sub_layers_minus1 = 0;
  std::uint32_t vps_temporal_id_nesting_flag = 0;
  std::uint32_t vps_max_layer_id = 0;
  std::uint32_t vps_num_layer_sets_minus1 = 0;
  std::uint32_t vps_timing_info_present_flag = 0;
  std::uint32_t vps_num_units_in_tick = 0;
  std::uint32_t vps_time_scale = 0;
};

struct HevcSps {
  std::uint32_t sps_video_parameter_set_id = 0;
  std::uint32_t sps_max_sub_layers_minus1 = 0;
  std::uint32_t sps_seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 0;
  std::uint32_t separate_colour_plane_flag = 0;
  std::uint32_t pic_width_in_luma_samples = 0;
  std::uint32_t pic_height_in_luma_samples = 0;
  std::uint32_t conformance_window_flag = 0;
  std::uint32_t conf_win_left_offset = 0;
  std::uint32_t conf_win_right_offset = 0;
  std::uint32_t conf_win_top_offset = 0;
  std::uint32_t conf_win_bottom_offset = 0;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  std::uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  std::uint32_t num_short_term_ref_pic_sets = 0;
  std::uint32_t long_term_ref_pics_present_flag = 0;
  std::uint32_t num_long_term_ref_pics_sps = 0;
  std::uint32_t sps_temporal_mvp_enabled_flag = 0;
  std::uint32_t strong_intra_smoothing_enabled_flag = 0;
  std::uint32_t vui_parameters_present_flag = 0;
  std::uint32_t vui_timing_info_present_flag = 0;
  std::uint32_t vui_num_units_in_tick = 0;
  std::uint32_t vui_time_scale = 0;
  std::uint32_t vui_hrd_parameters_present_flag = 0;
  std::uint32_t bitstream_restriction_flag = 0;
  std::uint32_t min_spatial_segmentation_idc = 0;
  std::uint32_t max_bytes_per_pic_denom = 0;
  std::uint32_t max_bits_per_min_cu_denom = 0;
  std::uint32_t log2_max_mv_length_horizontal = 0;
  std::uint32_t log2_max_mv_length_vertical = 0;

  // Derived as H.265 7.4.3.2 says.
  std::uint32_t SubWidthC = 1;
  std::uint32_t SubHeightC = 1;
  std::uint32_t MinCbLog2SizeY = 0;
  std::uint32_t CtbLog2SizeY = 0;
  std::uint32_t PicWidthInCtbsY = 0;
  std::uint32_t PicHeightInCtbsY = 0;
  std::uint32_t PicSizeInCtbsY = 0;

  // The picture as shown: the coded size less the conformance window.
  std::uint32_t Width() const;
  std::uint32_t Height() const;
};

struct HevcPps {
  std::uint32_t pps_pic_parameter_set_id = 0;
  std::uint32_t pps_seq_parameter_set_id = 0;
  std::uint32_t dependent_slice_segments_enabled_flag = 0;
  std::uint32_t output_flag_present_flag = 0;
  std::uint32_t num_extra_slice_header_bits = 0;
};

// The start of a slice segment header. A dependent slice segment carries no slice_type of its own: it
// continues the slice before it.
struct HevcSliceHeader {
  std::uint8_t first_slice_segment_in_pic_flag = 0;
  std::uint8_t no_output_of_prior_pics_flag = 0;
  std::uint8_t slice_pic_parameter_set_id = 0;
  std::uint8_t dependent_slice_segment_flag = 0;
  std::uint32_t slice_segment_address = 0;
  std::uint8_t num_slice_reserved_flags = 0;
  std::uint8_t slice_type = 0;  // 0 B, 1 P, 2 I; not read for a dependent slice segment
};

// One unit each, the two-byte NAL header included; nothing when the set is cut short or out of bounds.
std::optional<HevcVps> ParseHevcVps(std::span<const std::uint8_t> unit);
std::optional<HevcSps> ParseHevcSps(std::span<const std::uint8_t> unit);
std::optional<HevcPps> ParseHevcPps(std::span<const std::uint8_t> unit);

class HevcParser {
 public:
  static constexpr std::uint32_t kMaxVpsId = 15;
  static constexpr std::uint32_t kMaxSpsId = 15;
  static constexpr std::uint32_t kMaxPpsId = 63;
  static constexpr std::uint32_t kDefaultFrameRate = 30;

  void Init();

  // Each parses one unit (NAL header included) into the record of its id and answers the id; nothing,
  // with the records as they were, when the unit does not parse.
  std::optional<std::uint32_t> ParseVps(std::span<const std::uint8_t> unit);
  std::optional<std::uint32_t> ParseSps(std::span<const std::uint8_t> unit);
  std::optional<std::uint32_t> ParsePps(std::span<const std::uint8_t> unit);

  bool HasVps(std::uint32_t id) const { return id <= kMaxVpsId && vps_[id].has_value(); }
  bool HasSps(std::uint32_t id) const { return id <= kMaxSpsId && sps_[id].has_value(); }
  bool HasPps(std::uint32_t id) const { return id <= kMaxPpsId && pps_[id].has_value(); }
  const HevcSps* Sps(std::uint32_t id) const { return HasSps(id) ? &*sps_[id] : nullptr; }

  // Reads a slice segment header from the bytes after its NAL header, through the PPS it names and that
  // PPS's SPS; nothing when either is unknown or the header is cut short or out of bounds.
  std::optional<HevcSliceHeader> ParseSliceHeader(std::span<const std::uint8_t> afterHeader,
                                                  std::uint8_t nalUnitType) const;

  // Whole frames per second from the last VPS or SPS with usable timing (at least 1); 30 until then.
  std::uint32_t FrameRate() const { return frameRate_; }
  bool TimingKnown() const { return timingKnown_; }

 private:
  void TakeTiming(std::uint32_t unitsInTick, std::uint32_t timeScale);

  std::array<std::optional<HevcVps>, kMaxVpsId + 1> vps_;
  std::array<std::optional<HevcSps>, kMaxSpsId + 1> sps_;
  std::array<std::optional<HevcPps>, kMaxPpsId + 1> pps_;
  std::uint32_t frameRate_ = kDefaultFrameRate;
  bool timingKnown_ = false;
};

}  // namespace tessera::media
