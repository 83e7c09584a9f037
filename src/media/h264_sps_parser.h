#pragma once
// What the H.264 handler needs of the bitstream: the NAL units of an Annex-B stream, the first fields of a
// slice header, and the picture size and frame rate of the sequence parameter set (SPS). The values of
// the last SPS that parsed whole are kept; a damaged or truncated SPS is refused and changes nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "media/h264_bit_reader.h"

namespace tessera::media {

// The fields of one SPS (seq_parameter_set_data and the start of vui_parameters), stored as read.
struct H264Sps {
  static constexpr std::size_t kScalingLists = 12;
  static constexpr std::size_t kRefFrameOffsets = 16;

  std::uint32_t profile_idc = 0;
  std::array<std::uint32_t, 4> constraint_set_flags{};  // constraint_set0_flag to constraint_set3_flag
  std::uint32_t constraint_set4_to_reserved = 0;        // the next four bits as one value
  std::uint32_t level_idc = 0;
  std::uint32_t seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 1;  // 4:2:0 unless a high profile says otherwise
  std::uint32_t separate_colour_plane_flag = 0;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t qpprime_y_zero_transform_bypass_flag = 0;
  std::uint32_t seq_scaling_matrix_present_flag = 0;
  std::array<std::uint32_t, kScalingLists> seq_scaling_list_present_flag{};
  std::array<std::array<std::int32_t, 16>, 6> scaling_list_4x4{};
  std::array<std::array<std::int32_t, 64>, 6> scaling_list_8x8{};
  std::array<std::uint8_t, kScalingLists> use_default_scaling_matrix_flag{};
  std::uint32_t log2_max_frame_num_minus4 = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::uint32_t delta_pic_order_always_zero_flag = 0;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  // Only the first entries of a longer cycle are kept; the rest are read and dropped.
  std::array<std::int32_t, kRefFrameOffsets> offset_for_ref_frame{};
  std::uint32_t max_num_ref_frames = 0;
  std::uint32_t gaps_in_frame_num_value_allowed_flag = 0;
  std::uint32_t pic_width_in_mbs_minus1 = 0;
  std::uint32_t pic_height_in_map_units_minus1 = 0;
  std::uint32_t frame_mbs_only_flag = 0;
  std::uint32_t mb_adaptive_frame_field_flag = 0;
  std::uint32_t direct_8x8_inference_flag = 0;
  std::uint32_t frame_cropping_flag = 0;
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;
  std::uint32_t vui_parameters_present_flag = 0;
  std::uint32_t timing_info_present_flag = 0;
  std::uint32_t num_units_in_tick = 0;
  std::uint32_t time_scale = 0;
  std::uint32_t fixed_frame_rate_flag = 0;
};

// first_mb_in_slice, slice_type and pic_parameter_set_id: the start of every slice header.
struct H264SliceStart {
  std::uint32_t first_mb_in_slice = 0;
  std::uint32_t slice_type = 0;  // 0 to 9 as coded
  std::uint32_t pic_parameter_set_id = 0;
};

// The rest of an Annex-B stream after the next four-byte start code 00 00 00 01 (possibly empty), or
// nothing when no such code follows. Three-byte start codes are not looked for.
std::optional<std::span<const std::uint8_t>> FindNextNal(std::span<const std::uint8_t> data);

// Reads the slice header start from the bytes after the NAL header; nothing when the header is cut short or
// its values lie outside what H.264 allows.
std::optional<H264SliceStart> ReadSliceStart(std::span<const std::uint8_t> afterHeader);

// Keeps the last SPS of one stream, with the frame rate its timing information gave.
class H264SpsParser {
 public:
  static constexpr std::uint32_t kDefaultFps = 30;

  void Init();

  // Walks an Annex-B stream and parses every SPS up to the first coded slice (nal_unit_type 1 or 5).
  // sliceType receives that slice's slice_type modulo 5. Answers 1 when the slice is an IDR slice and an
  // SPS has been parsed, now or earlier; 0 otherwise (no slice, a damaged slice header).
  std::uint32_t ParseAnnexB(std::span<const std::uint8_t> stream, std::uint32_t& sliceType);

  // Parses one SPS from a reader placed after its NAL header. Answers false, keeping the values held,
  // when the SPS is cut short or holds a value H.264 does not allow.
  bool ParseSps(H264BitReader& reader);

  bool HaveSps() const { return haveSps_; }
  const H264Sps& Sps() const { return sps_; }
  // Luma picture size after cropping, in pixels; one macroblock (16) before the first SPS.
  std::uint32_t Width() const;
  std::uint32_t Height() const;
  // Whole frames per second from the last SPS with usable timing (at least 1); 30 until then.
  std::uint32_t Fps() const { return fps_; }
  bool FixedFrameRate() const { return fixedFrameRate_; }

 private:
  H264Sps sps_{};
  bool haveSps_ = false;
  std::uint32_t fps_ = kDefaultFps;
  bool fixedFrameRate_ = false;
};

}  // namespace tessera::media
