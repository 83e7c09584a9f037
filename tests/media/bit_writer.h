#pragma once
// Builds H.264 NAL units bit by bit for the parser tests: fixed fields, Exp-Golomb codes, the stop bit and
// the emulation-prevention bytes a camera's encoder inserts.

#include <cstdint>
#include <vector>

namespace tessera::media::test {

class BitWriter {
 public:
  BitWriter& U(unsigned bits, std::uint64_t value) {
    for (unsigned i = bits; i-- > 0;) Bit((value >> i) & 1);
    return *this;
  }
  BitWriter& Ue(std::uint64_t value) {
    const std::uint64_t coded = value + 1;
    unsigned length = 0;
    while ((coded >> length) > 1) ++length;
    U(length, 0);
    return U(length + 1, coded);
  }
  BitWriter& Se(std::int64_t value) { return Ue(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1 : 2 * static_cast<std::uint64_t>(-value)); }
  BitWriter& Bit(unsigned bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
    return *this;
  }
  // Bits written so far; the bytes that hold them are what a parser must have.
  std::size_t BitCount() const { return bits_; }
  std::size_t BytesNeeded() const { return (bits_ + 7) / 8; }

  // rbsp_trailing_bits, then the payload with emulation prevention, as an encoder sends it.
  std::vector<std::uint8_t> Nal() const {
    BitWriter copy = *this;
    copy.Bit(1);
    return Escape(copy.bytes_);
  }
  const std::vector<std::uint8_t>& Raw() const { return bytes_; }

  static std::vector<std::uint8_t> Escape(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    unsigned zeros = 0;
    for (std::uint8_t byte : rbsp) {
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

}  // namespace tessera::media::test
