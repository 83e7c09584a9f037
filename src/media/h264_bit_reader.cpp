/*
 * Turns the bytes of one H.264 unit into bit fields, most significant bit first. FetchByte
 * supplies the bytes to ReadBit and ReadBits, which keep the unread low bits in current_; the
 * Exp-Golomb reads are built on those two. A failed read sets overrun_, which stays set until
 * Reset, so a caller can read several fields and check once.
 */
#include "media/h264_bit_reader.h"

namespace tessera::media {
namespace {

// Window value after fetching 0x03 behind two zero bytes.
constexpr std::uint32_t kEmulationPrevention = 0x030000;
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kMaxFieldBits = 32;
// A ue(v) code of more than 31 leading zeros encodes a value beyond 32 bits; H.264 has none.
constexpr unsigned kMaxLeadingZeros = 31;

}  // namespace

void H264BitReader::Init(std::span<const std::uint8_t> data) {
  data_ = data;
  Reset();
}

void H264BitReader::Reset() {
  position_ = 0;
  current_ = 0;
  bitsLeft_ = 0;
  window_ = kEmptyWindow;
  overrun_ = false;
}

bool H264BitReader::FetchByte(std::uint32_t& byte) {
  for (;;) {
    if (position_ >= data_.size()) return false;
    byte = data_[position_++];
    // A dropped 03 stays in the window, so the two zeros before it cannot count towards another
    // match: a following 00 gives 0x000300.
    window_ = (window_ >> kBitsPerByte) | (byte << 16);
    if (window_ != kEmulationPrevention) return true;
  }
}

std::uint32_t H264BitReader::ReadBit() {
  if (bitsLeft_ == 0) {
    std::uint32_t byte = 0;
    if (!FetchByte(byte)) {
      overrun_ = true;
      return 0;
    }
    current_ = byte & 0x7F;
    bitsLeft_ = kBitsPerByte - 1;
    return byte >> 7;
  }
  --bitsLeft_;
  return (current_ >> bitsLeft_) & 1;
}

std::uint32_t H264BitReader::ReadBits(unsigned n) {
  if (n > kMaxFieldBits) {
    overrun_ = true;
    return 0;
  }
  // 64 bits wide because a 32-bit read that finds no data at all shifts by 32 below.
  std::uint64_t value = 0;
  unsigned wanted = n;
  while (wanted > 0) {
    if (bitsLeft_ == 0) {
      std::uint32_t byte = 0;
      if (!FetchByte(byte)) {
        overrun_ = true;
        value <<= wanted;  // the missing bits read as zero
        break;
      }
      current_ = byte;
      bitsLeft_ = kBitsPerByte;
    }
    const unsigned take = wanted < bitsLeft_ ? wanted : bitsLeft_;
    bitsLeft_ -= take;
    value = (value << take) | ((current_ >> bitsLeft_) & ((1u << take) - 1));
    current_ &= (1u << bitsLeft_) - 1;
    wanted -= take;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t H264BitReader::ReadUe() {
  unsigned zeros = 0;
  // At the end of the data ReadBit answers 0 for good, so the overrun test inside is what ends
  // this loop.
  while (ReadBit() == 0) {
    if (overrun_ || ++zeros > kMaxLeadingZeros) {
      overrun_ = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  const std::uint32_t suffix = ReadBits(zeros);
  if (overrun_) return 0;
  // Code 00101 has two zeros and suffix 01, giving 3 + 1 = 4. With 31 zeros the largest sum is
  // 2^32 - 2, so it cannot wrap.
  return ((1u << zeros) - 1) + suffix;
}

std::int32_t H264BitReader::ReadSe() {
  // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
  const std::uint64_t k = ReadUe();
  const auto magnitude = static_cast<std::int64_t>((k + 1) / 2);
  return static_cast<std::int32_t>((k & 1) ? magnitude : -magnitude);
}

}  // namespace tessera::media
