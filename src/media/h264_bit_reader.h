#pragma once
// Bit reader over the payload of one H.264 NAL unit: fixed-width fields and Exp-Golomb codes, with the
// emulation-prevention bytes (00 00 03) dropped as they are fetched. Camera data is untrusted, so the
// reader never answers a read it cannot complete: the missing bits read as zero and Overrun() turns true,
// and a parser checks it before it uses a count read from the unit.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessera::media {

class H264BitReader {
 public:
  H264BitReader() = default;
  explicit H264BitReader(std::span<const std::uint8_t> data) { Init(data); }

  void Init(std::span<const std::uint8_t> data);
  void Reset();

  // u(1).
  std::uint32_t ReadBit();
  // u(n), n from 0 to 32; a larger n is a caller's error and reads nothing, marking an overrun.
  std::uint32_t ReadBits(unsigned n);
  // ue(v). A code that runs past the data or is longer than 32 bits answers 0 and marks an overrun.
  std::uint32_t ReadUe();
  // se(v), from the same code as ReadUe.
  std::int32_t ReadSe();

  // True once a read wanted more bits than the data holds, or met a malformed code.
  bool Overrun() const { return overrun_; }
  // Bytes fetched so far, emulation-prevention bytes included.
  std::size_t Position() const { return position_; }

 private:
  // The next byte of the payload, or false at the end; drops an emulation-prevention byte.
  bool FetchByte(std::uint32_t& byte);

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
  std::uint32_t current_ = 0;   // unread low bits of the last fetched byte
  unsigned bitsLeft_ = 0;       // how many of them, 0 to 7
  std::uint32_t window_ = kEmptyWindow;  // the last three fetched bytes, newest in bits 16 to 23
  bool overrun_ = false;

  static constexpr std::uint32_t kEmptyWindow = 0xFFFFFF;
};

}  // namespace tessera::media
