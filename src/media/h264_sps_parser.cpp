/*
 * Finds the NAL units of an Annex-B stream and reads from them the picture size, the frame rate
 * and the first fields of a slice header. ParseAnnexB walks the units, hands the SPS units it
 * passes to ParseSps and stops at the first slice. ParseSps fills a local H264Sps and stores it
 * only after its checks pass, so a rejected SPS leaves the previous one in force. Width and Height
 * compute from the stored SPS on each call and rely on those checks.
 */
#include "media/h264_sps_parser.h"

#include <algorithm>
#include <initializer_list>

namespace tessera::media {
namespace {

constexpr std::uint32_t kStartCode = 0x00000001;
constexpr std::size_t kStartCodeSize = 4;

enum NalType : std::uint32_t {
  kNalSlice = 1,
  kNalIdrSlice = 5,
  kNalSps = 7,
};
// Compared with the NAL unit type in ParseAnnexB, not with slice_type.
constexpr std::uint32_t kIdrSliceType = 5;
constexpr std::uint32_t kSliceTypeCount = 5;

// Bounds that H.264 sets on the values below (sections 7.4.2.1.1, 7.4.3 and E.2.2, and the level
// limits of Annex A); a value beyond them means the unit is damaged.
constexpr std::uint32_t kMaxSpsId = 31;
constexpr std::uint32_t kMaxPpsId = 255;
constexpr std::uint32_t kMaxSliceType = 9;
constexpr std::uint32_t kMaxChromaFormatIdc = 3;
constexpr std::uint32_t kMaxBitDepthMinus8 = 6;
// Bounds both log2 fields, the one for frame_num and the one for the picture order count.
constexpr std::uint32_t kMaxLog2Minus4 = 12;
constexpr std::uint32_t kMaxPicOrderCntType = 2;
constexpr std::uint32_t kMaxRefFrameCycle = 255;
constexpr std::uint32_t kMaxCpbCntMinus1 = 31;
// Sqrt(8 x MaxFS) of the largest level: no picture is wider or taller in macroblocks.
constexpr std::uint32_t kMaxMbsPerDimension = 1055;
constexpr std::int32_t kMinDeltaScale = -128;
constexpr std::int32_t kMaxDeltaScale = 127;
// Also the width and height answered while no SPS has been accepted.
constexpr std::uint32_t kMacroblockSize = 16;
constexpr std::uint32_t kChroma444 = 3;

// Profiles whose SPS carries the chroma format, bit depths and scaling matrices.
bool HasChromaFields(std::uint32_t profile) {
  // The answer decides how the bits after the SPS id are read: a wrong one shifts every later
  // field, the picture size included.
  for (std::uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u}) {
    if (p == profile) return true;
  }
  return false;
}

// Frame zig-zag scans: the raster position of each coefficient in scan order.
constexpr std::array<std::uint8_t, 16> kZigZag4x4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr std::array<std::uint8_t, 64> kZigZag8x8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reads one scaling list as deltas against the previous entry. Once nextScale becomes 0 no more
// deltas are read and the last value fills the rest of the list. A zero at the very first entry
// means the default matrix instead: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, so
// useDefault becomes 1 and the entries are all 8.
template <std::size_t N>
bool ParseScalingList(H264BitReader& reader, std::array<std::int32_t, N>& list,
                      const std::array<std::uint8_t, N>& scan, std::uint8_t& useDefault) {
  std::int32_t lastScale = 8;
  std::int32_t nextScale = 8;
  for (std::size_t j = 0; j < N; ++j) {
    if (nextScale != 0) {
      const std::int32_t delta = reader.ReadSe();
      if (reader.Overrun() || delta < kMinDeltaScale || delta > kMaxDeltaScale) return false;
      // lastScale is at least 1 and delta at least -128, so adding 256 keeps the sum positive and
      // the remainder within 0 to 255.
      nextScale = (lastScale + delta + 256) % 256;
      useDefault = (j == 0 && nextScale == 0) ? 1 : 0;
    }
    const std::int32_t value = nextScale == 0 ? lastScale : nextScale;
    // Entries arrive in scan order and are stored in raster order: in a 4x4 list the third one (j
    // = 2) goes to position 4, the start of the second row.
    list[scan[j]] = value;
    lastScale = value;
  }
  return true;
}

// The first NAL unit of an Annex-B stream: from its header up to the next start code or the end.
std::span<const std::uint8_t> NalAt(std::span<const std::uint8_t> rest) {
  // FindNextNal answers what follows the start code, so the unit's length is the rest less that
  // tail and the code itself: 10 bytes with 3 behind the code leave 10 - 3 - 4 = 3.
  const auto next = FindNextNal(rest);
  if (!next) return rest;
  return rest.first(rest.size() - next->size() - kStartCodeSize);
}

struct CropUnits {
  std::uint64_t x;
  std::uint64_t y;
};

// Section 7.4.2.1.1: cropping counts in chroma samples, and in frame pairs of rows for field coding.
CropUnits CropUnitsOf(const H264Sps& sps) {
  // 1 for frame-only streams, 2 when fields are allowed.
  const std::uint64_t fieldFactor = 2 - sps.frame_mbs_only_flag;
  // Separately coded colour planes are cropped like monochrome, in single luma samples.
  const std::uint32_t chromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
  if (chromaArrayType == 0) return {1, fieldFactor};
  const std::uint64_t subWidth = chromaArrayType == kChroma444 ? 1 : 2;
  // Only 4:2:0 (value 1) halves the chroma rows. With field coding its vertical unit is 2 * 2 = 4
  // luma rows.
  const std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  return {subWidth, subHeight * fieldFactor};
}

std::uint64_t CodedWidth(const H264Sps& sps) {
  return (std::uint64_t{sps.pic_width_in_mbs_minus1} + 1) * kMacroblockSize;
}

// The height field counts map units, which cover two macroblock rows when frame_mbs_only_flag is
// 0: a field value of 33 then gives 2 * 34 * 16 = 1088 rows. The 64-bit arithmetic keeps a
// damaged, huge field from wrapping to a plausible height before ParseSps has checked it.
std::uint64_t CodedHeight(const H264Sps& sps) {
  return (2 - std::uint64_t{sps.frame_mbs_only_flag}) * (std::uint64_t{sps.pic_height_in_map_units_minus1} + 1) *
         kMacroblockSize;
}

// The values are thrown away; the reads only move the reader on and detect a unit that ends too
// early. The bound on the count keeps the loop to 32 rounds at most.
bool SkipHrdParameters(H264BitReader& reader) {
  const std::uint32_t cpbCntMinus1 = reader.ReadUe();
  if (reader.Overrun() || cpbCntMinus1 > kMaxCpbCntMinus1) return false;
  reader.ReadBits(8);  // bit_rate_scale, cpb_size_scale
  for (std::uint32_t i = 0; i <= cpbCntMinus1; ++i) {
    reader.ReadUe();  // bit_rate_value_minus1
    reader.ReadUe();  // cpb_size_value_minus1
    reader.ReadBit();  // cbr_flag
  }
  reader.ReadBits(20);  // the four delay and offset lengths
  return !reader.Overrun();
}

// vui_parameters up to and including the NAL HRD parameters; nothing after them is needed.
bool ParseVui(H264BitReader& reader, H264Sps& sps) {
  // The value that announces an explicit sample aspect ratio, two 16-bit numbers that must be
  // skipped to reach the timing fields.
  constexpr std::uint32_t kExtendedSar = 255;
  if (reader.ReadBit()) {                                  // aspect_ratio_info_present_flag
    if (reader.ReadBits(8) == kExtendedSar) reader.ReadBits(32);  // sar_width, sar_height
  }
  if (reader.ReadBit()) reader.ReadBit();  // overscan_info_present_flag, overscan_appropriate_flag
  if (reader.ReadBit()) {                  // video_signal_type_present_flag
    reader.ReadBits(4);                    // video_format, video_full_range_flag
    if (reader.ReadBit()) reader.ReadBits(24);  // colour description
  }
  if (reader.ReadBit()) {  // chroma_loc_info_present_flag
    reader.ReadUe();
    reader.ReadUe();
  }
  sps.timing_info_present_flag = reader.ReadBit();
  if (sps.timing_info_present_flag) {
    sps.num_units_in_tick = reader.ReadBits(32);
    sps.time_scale = reader.ReadBits(32);
    sps.fixed_frame_rate_flag = reader.ReadBit();
  }
  // Checked before the HRD flag, so that timing fields padded with zeros at the end of the data
  // are refused.
  if (reader.Overrun()) return false;
  if (reader.ReadBit() && !SkipHrdParameters(reader)) return false;  // nal_hrd_parameters_present_flag
  return !reader.Overrun();
}

}  // namespace

// Answers the bytes after the next 00 00 00 01, up to the end of data and so including any later
// units. The result is empty when the start code comes last, so a caller must check before it
// reads the header byte.
std::optional<std::span<const std::uint8_t>> FindNextNal(std::span<const std::uint8_t> data) {
  // Starts as all ones so that fewer than four bytes cannot look like a start code.
  std::uint32_t last = 0xFFFFFFFF;
  for (std::size_t i = 0; i < data.size(); ++i) {
    last = (last << 8) | data[i];
    if (last == kStartCode) return data.subspan(i + 1);
  }
  return std::nullopt;
}

// Expects the bytes behind the one-byte NAL header. One overrun check after the three reads is
// enough, because the flag stays set and the missing values read as zero.
std::optional<H264SliceStart> ReadSliceStart(std::span<const std::uint8_t> afterHeader) {
  H264BitReader reader(afterHeader);
  H264SliceStart slice;
  slice.first_mb_in_slice = reader.ReadUe();
  slice.slice_type = reader.ReadUe();
  slice.pic_parameter_set_id = reader.ReadUe();
  if (reader.Overrun() || slice.slice_type > kMaxSliceType || slice.pic_parameter_set_id > kMaxPpsId) {
    return std::nullopt;
  }
  return slice;
}

void H264SpsParser::Init() {
  sps_ = H264Sps{};
  haveSps_ = false;
  fps_ = kDefaultFps;
  fixedFrameRate_ = false;
}

// Answers 1 only when the first slice found is an IDR slice and an SPS has been accepted, now or
// in an earlier call. sliceType is written for any readable slice, even when the answer is 0, and
// is left alone when the stream has no slice or a damaged one.
std::uint32_t H264SpsParser::ParseAnnexB(std::span<const std::uint8_t> stream, std::uint32_t& sliceType) {
  std::span<const std::uint8_t> rest = stream;
  for (;;) {
    const auto next = FindNextNal(rest);
    if (!next) return 0;
    rest = *next;
    // The reader ends where the unit ends, so a truncated SPS overruns instead of taking its
    // missing fields from the next unit.
    H264BitReader reader(NalAt(rest));
    reader.ReadBits(3);  // forbidden_zero_bit, nal_ref_idc
    const std::uint32_t nalType = reader.ReadBits(5);
    // An empty unit, such as one between two adjacent start codes, is passed over.
    if (reader.Overrun()) continue;
    if (nalType == kNalSps) {
      // The result is not needed: a damaged SPS changes nothing, and the walk goes on to the units
      // behind it.
      ParseSps(reader);
      continue;
    }
    if (nalType != kNalSlice && nalType != kNalIdrSlice) continue;

    const std::uint32_t firstMb = reader.ReadUe();
    const std::uint32_t type = reader.ReadUe();
    if (reader.Overrun() || type > kMaxSliceType) return 0;
    static_cast<void>(firstMb);
    sliceType = type % kSliceTypeCount;
    return nalType == kIdrSliceType && haveSps_ ? 1 : 0;
  }
}

// The reader must stand just past the NAL header. The fields have no markers between them, so
// those of no interest are read too, in the order of the standard.
bool H264SpsParser::ParseSps(H264BitReader& reader) {
  H264Sps sps{};
  sps.profile_idc = reader.ReadBits(8);
  for (auto& flag : sps.constraint_set_flags) flag = reader.ReadBit();
  sps.constraint_set4_to_reserved = reader.ReadBits(4);
  sps.level_idc = reader.ReadBits(8);
  sps.seq_parameter_set_id = reader.ReadUe();
  if (reader.Overrun() || sps.seq_parameter_set_id > kMaxSpsId) return false;

  if (HasChromaFields(sps.profile_idc)) {
    sps.chroma_format_idc = reader.ReadUe();
    // Data that ended here reads as 0 and passes this test; the overrun check after
    // pic_order_cnt_type refuses it.
    if (sps.chroma_format_idc > kMaxChromaFormatIdc) return false;
    if (sps.chroma_format_idc == kChroma444) sps.separate_colour_plane_flag = reader.ReadBit();
    sps.bit_depth_luma_minus8 = reader.ReadUe();
    sps.bit_depth_chroma_minus8 = reader.ReadUe();
    if (sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 || sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8) {
      return false;
    }
    sps.qpprime_y_zero_transform_bypass_flag = reader.ReadBit();
    sps.seq_scaling_matrix_present_flag = reader.ReadBit();
    if (sps.seq_scaling_matrix_present_flag) {
      // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4; list 7 is therefore
      // scaling_list_8x8[1].
      const std::size_t lists = sps.chroma_format_idc == kChroma444 ? 12 : 8;
      for (std::size_t i = 0; i < lists; ++i) {
        sps.seq_scaling_list_present_flag[i] = reader.ReadBit();
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        const bool parsed =
            i < 6 ? ParseScalingList(reader, sps.scaling_list_4x4[i], kZigZag4x4, sps.use_default_scaling_matrix_flag[i])
                  : ParseScalingList(reader, sps.scaling_list_8x8[i - 6], kZigZag8x8,
                                     sps.use_default_scaling_matrix_flag[i]);
        if (!parsed) return false;
      }
    }
  }

  sps.log2_max_frame_num_minus4 = reader.ReadUe();
  sps.pic_order_cnt_type = reader.ReadUe();
  if (reader.Overrun() || sps.log2_max_frame_num_minus4 > kMaxLog2Minus4 ||
      sps.pic_order_cnt_type > kMaxPicOrderCntType) {
    return false;
  }
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUe();
    if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return false;
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = reader.ReadBit();
    sps.offset_for_non_ref_pic = reader.ReadSe();
    sps.offset_for_top_to_bottom_field = reader.ReadSe();
    sps.num_ref_frames_in_pic_order_cnt_cycle = reader.ReadUe();
    if (reader.Overrun() || sps.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFrameCycle) return false;
    for (std::uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      const std::int32_t offset = reader.ReadSe();
      // Each offset is read even when the array has no place for it, as the fields behind it would
      // otherwise be read from the wrong bits.
      if (i < sps.offset_for_ref_frame.size()) sps.offset_for_ref_frame[i] = offset;
    }
  }

  sps.max_num_ref_frames = reader.ReadUe();
  sps.gaps_in_frame_num_value_allowed_flag = reader.ReadBit();
  sps.pic_width_in_mbs_minus1 = reader.ReadUe();
  sps.pic_height_in_map_units_minus1 = reader.ReadUe();
  sps.frame_mbs_only_flag = reader.ReadBit();
  if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = reader.ReadBit();
  sps.direct_8x8_inference_flag = reader.ReadBit();
  sps.frame_cropping_flag = reader.ReadBit();
  if (sps.frame_cropping_flag) {
    sps.frame_crop_left_offset = reader.ReadUe();
    sps.frame_crop_right_offset = reader.ReadUe();
    sps.frame_crop_top_offset = reader.ReadUe();
    sps.frame_crop_bottom_offset = reader.ReadUe();
  }
  sps.vui_parameters_present_flag = reader.ReadBit();
  // Must come before the size checks: missing bits read as zero and could pass for a small
  // picture.
  if (reader.Overrun()) return false;

  const CropUnits crop = CropUnitsOf(sps);
  // Width and Height subtract the cropping without a check of their own. Refusing cropping that
  // equals or exceeds the coded size keeps their results at 1 or more, and the size limits keep
  // them within 32 bits.
  if (sps.pic_width_in_mbs_minus1 >= kMaxMbsPerDimension ||
      CodedHeight(sps) > std::uint64_t{kMaxMbsPerDimension} * kMacroblockSize ||
      crop.x * (std::uint64_t{sps.frame_crop_left_offset} + sps.frame_crop_right_offset) >= CodedWidth(sps) ||
      crop.y * (std::uint64_t{sps.frame_crop_top_offset} + sps.frame_crop_bottom_offset) >= CodedHeight(sps)) {
    return false;
  }
  if (sps.vui_parameters_present_flag && !ParseVui(reader, sps)) return false;

  // Nothing below can fail, so the stored SPS and the frame rate change together.
  sps_ = sps;
  haveSps_ = true;
  // An SPS without timing information leaves the rate and its fixed flag as they were.
  if (sps.timing_info_present_flag) {
    fixedFrameRate_ = sps.fixed_frame_rate_flag != 0;
    // Two ticks per frame, whole frames a second: 60000/1001 (29.97) reports 29, as the host has always seen.
    if (sps.num_units_in_tick != 0) {
      // Widened first, since doubling a large 32-bit tick count could wrap, even to a zero
      // divisor.
      const std::uint64_t ticksPerFrame = 2 * std::uint64_t{sps.num_units_in_tick};
      const std::uint64_t fps = sps.time_scale / ticksPerFrame;
      // Rates below one frame a second are raised to 1: a time_scale of 1 with 1 unit per tick
      // divides to 0.
      fps_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(fps, 1));
    }
  }
  return true;
}

// For a width field of 119 without cropping this gives (119 + 1) * 16 = 1920.
std::uint32_t H264SpsParser::Width() const {
  if (!haveSps_) return kMacroblockSize;
  const std::uint64_t crop = CropUnitsOf(sps_).x * (std::uint64_t{sps_.frame_crop_left_offset} + sps_.frame_crop_right_offset);
  return static_cast<std::uint32_t>(CodedWidth(sps_) - crop);
}

// A frame-only 4:2:0 stream with a height field of 67 and a bottom offset of 4 gives 68 * 16 - 2 *
// 4 = 1080.
std::uint32_t H264SpsParser::Height() const {
  if (!haveSps_) return kMacroblockSize;
  const std::uint64_t crop = CropUnitsOf(sps_).y * (std::uint64_t{sps_.frame_crop_top_offset} + sps_.frame_crop_bottom_offset);
  return static_cast<std::uint32_t>(CodedHeight(sps_) - crop);
}

}  // namespace tessera::media
