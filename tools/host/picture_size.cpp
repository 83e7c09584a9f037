#include "picture_size.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tessera::standin {
namespace {

constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH265Vps = 32;
constexpr uint8_t kH265Sps = 33;
constexpr uint32_t kMacroblock = 16;
// A value beyond any picture: the reader has run off a damaged parameter set.
constexpr uint32_t kGolombLimit = 1u << 16;

// The NAL units of an Annex-B frame, each without its start code.
std::vector<std::span<const uint8_t>> NalUnits(std::span<const uint8_t> frame) {
  std::vector<std::span<const uint8_t>> units;
  std::size_t begin = 0;
  bool inUnit = false;
  for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
    if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
    if (inUnit) {
      std::size_t end = i;
      while (end > begin && frame[end - 1] == 0) --end;
      units.push_back(frame.subspan(begin, end - begin));
    }
    begin = i + 3;
    inUnit = true;
    i += 2;
  }
  if (inUnit && begin < frame.size()) units.push_back(frame.subspan(begin));
  return units;
}

// Reads exp-Golomb and fixed-width fields of a NAL unit's payload, its emulation prevention bytes taken out.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> unit) {
    int zeros = 0;
    for (uint8_t byte : unit) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }
  bool Ok() const { return ok_; }
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int k = 0; k < count; ++k) value = value << 1 | Bit();
    return value;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0) ++zeros;
    if (zeros > 16) ok_ = false;
    if (!ok_) return kGolombLimit;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t code = Ue();
    return code % 2 == 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }

 private:
  uint32_t Bit() {
    if (position_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t bit = bytes_[position_ / 8] >> (7 - position_ % 8) & 1;
    ++position_;
    return bit;
  }

  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

void SkipScalingList(BitReader& reader, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    next = (last + reader.Se() + 256) % 256;
    if (next != 0) last = next;
  }
}

// The profiles whose parameter sets carry the chroma format, bit depths and scaling lists.
bool HasChromaFields(uint32_t profile) {
  constexpr std::array<uint32_t, 13> kProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

std::optional<PictureSize> ReadSps(std::span<const uint8_t> unit) {
  BitReader reader(unit.subspan(1));
  const uint32_t profile = reader.Bits(8);
  reader.Bits(16);  // constraint flags and level
  reader.Ue();      // parameter set id
  uint32_t chroma = 1;
  if (HasChromaFields(profile)) {
    chroma = reader.Ue();
    if (chroma == 3) reader.Bits(1);
    reader.Ue();
    reader.Ue();
    reader.Bits(1);
    if (reader.Bits(1) != 0) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
        if (reader.Bits(1) != 0) SkipScalingList(reader, i < 6 ? 16 : 64);
    }
  }
  reader.Ue();  // log2 of the largest frame number
  const uint32_t orderType = reader.Ue();
  if (orderType == 0) {
    reader.Ue();
  } else if (orderType == 1) {
    reader.Bits(1);
    reader.Se();
    reader.Se();
    const uint32_t cycle = reader.Ue();
    for (uint32_t i = 0; i < cycle && reader.Ok(); ++i) reader.Se();
  }
  reader.Ue();     // reference frames
  reader.Bits(1);  // gaps allowed
  const uint32_t widthInMacroblocks = reader.Ue() + 1;
  const uint32_t heightInMapUnits = reader.Ue() + 1;
  const uint32_t framesOnly = reader.Bits(1);
  if (framesOnly == 0) reader.Bits(1);
  reader.Bits(1);  // direct 8x8 inference
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (reader.Bits(1) != 0) {
    left = reader.Ue();
    right = reader.Ue();
    top = reader.Ue();
    bottom = reader.Ue();
  }
  if (!reader.Ok() || widthInMacroblocks >= kGolombLimit || heightInMapUnits >= kGolombLimit) return std::nullopt;
  const uint32_t fieldFactor = 2 - framesOnly;
  const uint32_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
  const uint32_t cropY = (chroma == 1 ? 2 : 1) * fieldFactor;
  const uint32_t width = widthInMacroblocks * kMacroblock;
  const uint32_t height = heightInMapUnits * kMacroblock * fieldFactor;
  if (cropX * (left + right) >= width || cropY * (top + bottom) >= height) return std::nullopt;
  return PictureSize{width - cropX * (left + right), height - cropY * (top + bottom)};
}

}  // namespace

std::string CodecOfAnnexB(std::span<const uint8_t> frame) {
  for (const auto unit : NalUnits(frame)) {
    if (unit.size() < 2) continue;
    const uint8_t h265Type = unit[0] >> 1 & 0x3f;
    // An H.265 header's second byte holds the temporal id plus one, never 0; its parameter sets sit
    // in layer 0 with temporal id 0.
    if ((h265Type == kH265Vps || h265Type == kH265Sps) && unit[1] == 1 && (unit[0] & 1) == 0) return "H.265";
    if ((unit[0] & 0x1f) == kH264Sps) return "H.264";
  }
  return "";
}

std::string CodecOfFrame(std::span<const uint8_t> frame) {
  std::string codec = CodecOfAnnexB(frame);
  if (!codec.empty()) return codec;
  if (frame.size() >= 3 && frame[0] == 0xff && frame[1] == 0xd8 && frame[2] == 0xff) return "JPEG";
  if (frame.size() >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1) {
    // Visual object sequence, visual object, plane (VOP) and video object layer start codes.
    const uint8_t code = frame[3];
    if (code == 0xb0 || code == 0xb5 || code == 0xb6 || (code >= 0x20 && code <= 0x2f)) return "MPEG-4";
  }
  return "";
}

std::optional<PictureSize> H264PictureSize(std::span<const uint8_t> frame) {
  for (const auto unit : NalUnits(frame)) {
    if (unit.size() > 1 && (unit[0] & 0x1f) == kH264Sps) return ReadSps(unit);
  }
  return std::nullopt;
}

}  // namespace tessera::standin
