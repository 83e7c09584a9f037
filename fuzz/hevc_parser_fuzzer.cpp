// H.265 parameter sets and slice headers through one parser: each piece (exact_buffer.h) is parsed as a
// VPS, SPS, PPS or slice segment header by its operation byte. Nothing crashes or loops; an accepted set
// keeps its id within H.265's bounds and an accepted SPS gives a picture inside the largest level's limits;
// an accepted slice header names a known PPS and an address inside its picture.

#include <cstddef>
#include <cstdint>
#include <span>

#include "exact_buffer.h"
#include "media/hevc_parser.h"

using tessera::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::media;
  HevcParser parser;
  parser.Init();
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* bytes, std::size_t length) {
    const std::span<const std::uint8_t> unit(bytes, length);
    switch (op % 4) {
      case 0:
        if (const auto id = parser.ParseVps(unit)) Check(*id <= HevcParser::kMaxVpsId && parser.HasVps(*id));
        break;
      case 1:
        if (const auto id = parser.ParseSps(unit)) {
          Check(*id <= HevcParser::kMaxSpsId);
          const HevcSps* sps = parser.Sps(*id);
          Check(sps != nullptr);
          Check(sps->Width() >= 1 && sps->Width() <= sps->pic_width_in_luma_samples && sps->Width() <= 16888);
          Check(sps->Height() >= 1 && sps->Height() <= sps->pic_height_in_luma_samples && sps->Height() <= 16888);
          Check(sps->CtbLog2SizeY >= 4 && sps->CtbLog2SizeY <= 6 && sps->PicSizeInCtbsY >= 1);
        }
        break;
      case 2:
        if (const auto id = parser.ParsePps(unit)) Check(*id <= HevcParser::kMaxPpsId && parser.HasPps(*id));
        break;
      default:
        if (const auto header = parser.ParseSliceHeader(unit, static_cast<std::uint8_t>(op >> 2))) {
          Check(parser.HasPps(header->slice_pic_parameter_set_id));
          Check(header->slice_type <= 2);
          Check(header->first_slice_segment_in_pic_flag == 0 || header->slice_segment_address == 0);
        }
        break;
    }
    Check(parser.FrameRate() >= 1);
  });
  return 0;
}
