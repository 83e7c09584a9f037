#pragma once
// The small codings of the program-stream recording files: the packed date, the three-byte packet length,
// the 90 kHz time stamp and the little-endian fields of the index file.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ipcam::ps {

inline constexpr std::size_t kPackHeaderSize = 16;
inline constexpr std::size_t kStreamMapSize = 1962;
inline constexpr std::size_t kDataStart = kPackHeaderSize + kStreamMapSize;
inline constexpr std::size_t kStreamSlots = 32;
inline constexpr std::size_t kPesHeaderSize = 32;
inline constexpr std::size_t kIndexHeaderSize = 64;
inline constexpr std::size_t kStreamEntrySize = 32;
inline constexpr std::size_t kFrameRecordSize = 32;
inline constexpr std::size_t kSegmentRecordSize = 16;
inline constexpr std::size_t kFrameRecordsStart = kIndexHeaderSize + kStreamSlots * kStreamEntrySize;
inline constexpr uint32_t kMaxPacketLength = 0x3FFFE0;
inline constexpr uint32_t kNoLength = 0x3FFFFF;
inline constexpr uint32_t kNoRecord = 0xFFFFFFFF;
inline constexpr uint32_t kMillisecondsPerDay = 86'400'000;
inline constexpr uint8_t kFrameFlagsMask = 0xE0;

// The years a packed date holds: seven bits from 2000.
inline constexpr int kFirstYear = 2000;
inline constexpr int kLastYear = kFirstYear + 127;

constexpr bool PackableYear(int year) { return year >= kFirstYear && year <= kLastYear; }

// Year minus 2000 in bits 15-9, month in bits 8-5, day in bits 4-0; the year must be packable.
constexpr uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>(((static_cast<unsigned>(year - kFirstYear) & 0x7F) << 9) |
                               ((static_cast<unsigned>(month) << 5) & 0x1E0) | (static_cast<unsigned>(day) & 31));
}

// A 22-bit length in three bytes, each with marker bits; 0x3FFFFF (FF FF FF) means none.
inline void EncodeCodedLength(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(0x80 | ((value >> 15) & 0x7F));
  out[1] = static_cast<uint8_t>((((value >> 11) & 0x0F) << 4) | 0x08 | ((value >> 8) & 0x07));
  out[2] = static_cast<uint8_t>(value & 0xFF);
}

constexpr uint32_t DecodeCodedLength(const uint8_t* in) {
  return (static_cast<uint32_t>(in[0] & 0x7F) << 15) | (static_cast<uint32_t>(in[1] >> 4) << 11) |
         (static_cast<uint32_t>(in[1] & 7) << 8) | in[2];
}

// A 33-bit 90 kHz time stamp with the '0011' prefix in both PTS and DTS.
inline void EncodeTimestamp(uint64_t t, uint8_t* out) {
  out[0] = static_cast<uint8_t>(0x31 | ((t >> 29) & 0x0E));
  out[1] = static_cast<uint8_t>(t >> 22);
  out[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
  out[3] = static_cast<uint8_t>(t >> 7);
  out[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

constexpr uint64_t DecodeTimestamp(const uint8_t* in) {
  return (static_cast<uint64_t>((in[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(in[1]) << 22) |
         (static_cast<uint64_t>(in[2] >> 1) << 15) | (static_cast<uint64_t>(in[3]) << 7) | (in[4] >> 1);
}

// Video ids (bits 5-4 not both 0) name slots 0-15, the others 16-31.
constexpr uint8_t StreamIndexOfId(uint8_t streamId) {
  return (streamId & 0x30) != 0 ? static_cast<uint8_t>(streamId & 0x0F) : static_cast<uint8_t>(16 + (streamId & 0x0F));
}

inline void PutLe16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace ipcam::ps
