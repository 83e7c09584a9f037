// Bytes as an Annex-B stream and as one SPS payload: nothing crashes or loops, an accepted SPS gives a
// picture inside the limits of the largest level and a frame rate of at least 1, and the bit reader
// never moves past its data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/h264_sps_parser.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kMaxPictureSide = 1055 * 16;

void CheckParser(const tessera::media::H264SpsParser& parser) {
  if (!parser.HaveSps()) return;
  Check(parser.Width() > 0 && parser.Width() <= kMaxPictureSide);
  Check(parser.Height() > 0 && parser.Height() <= kMaxPictureSide);
  Check(parser.Fps() >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::media;
  const std::span<const std::uint8_t> bytes(data, size);

  H264SpsParser stream;
  stream.Init();
  std::uint32_t sliceType = 99;
  const std::uint32_t idr = stream.ParseAnnexB(bytes, sliceType);
  Check(idr <= 1);
  if (idr == 1) Check(stream.HaveSps() && sliceType < 5);
  CheckParser(stream);

  H264SpsParser single;
  single.Init();
  H264BitReader reader(bytes);
  const bool parsed = single.ParseSps(reader);
  Check(parsed == single.HaveSps());
  Check(reader.Position() <= size);
  CheckParser(single);

  if (const auto slice = ReadSliceStart(bytes)) Check(slice->slice_type <= 9 && slice->pic_parameter_set_id <= 255);

  // Codes read one after another until the data runs out: every call ends, and so does the data.
  H264BitReader codes(bytes);
  for (std::size_t i = 0; i <= size * 8 && !codes.Overrun(); ++i) codes.ReadUe();
  Check(codes.Overrun() || size == 0);
  Check(codes.Position() <= size);
  return 0;
}
