/*
 * Rebuilds whole JPEG files from RTP packets that carry only scan data and a few parameters. Push
 * checks each packet against the expected sequence number, timestamp and offset; a packet with
 * offset 0 goes through BeginImage, which picks the quantisation tables and has PutHeaders write
 * every JPEG segment up to the scan into image_. Later packets append their data, and the one with
 * the marker bit returns a view of image_, which the next image overwrites. A fault drops the
 * image as a whole, and its remaining packets are then ignored without being counted again.
 * In-band tables outlive their image, because later ones may refer to them by Q alone.
 */
#include "rtsp/jpeg_depacketizer.h"

#include <algorithm>

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

// Byte 0 is not read here; bytes 1 to 3 are the offset, then come type, Q, width and height, one
// byte each.
constexpr std::size_t kMainHeaderBytes = 8;
constexpr std::size_t kRestartHeaderBytes = 4;
// One byte not read here, the precision bits, then a 16-bit length of the tables that follow.
constexpr std::size_t kTableHeaderBytes = 4;
constexpr std::size_t kTableEntries = 64;
constexpr uint8_t kRestartTypes = 64;  // types 64 to 127 are types 0 to 63 with a restart header
constexpr uint8_t kLastRestartType = 127;
constexpr uint8_t kFirstInBandQ = 128;
constexpr uint8_t kLastScaledQ = 99;
constexpr uint8_t kEveryImageQ = 255;  // tables change with every image and are always sent
// Sizes travel in one byte each, so an image is at most 255 * 8 = 2040 pixels wide or high.
constexpr unsigned kPixelsPerUnit = 8;

// ITU-T T.81 Annex K.1 and K.2, in natural (row) order.
constexpr std::array<uint8_t, kTableEntries> kLumaTable = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<uint8_t, kTableEntries> kChromaTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The natural position of each coefficient in zig-zag order: the order tables travel in.
constexpr std::array<uint8_t, kTableEntries> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K.3: code counts per length (1 to 16 bits), then the symbols.
struct HuffmanTable {
  // The high half is the class (0 for DC, 1 for AC), the low half the table number that the scan
  // header refers to.
  uint8_t classAndId;
  // These must add up to the number of symbols, or a decoder would misread where the next table
  // starts. For the DC tables the sum is 12, for the AC tables 162.
  std::array<uint8_t, 16> counts;
  std::span<const uint8_t> symbols;
};
constexpr uint8_t kDcSymbols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumaAcSymbols[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kChromaAcSymbols[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const HuffmanTable kHuffmanTables[] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kLumaAcSymbols},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kChromaAcSymbols},
};

enum Marker : uint8_t {
  kSoi = 0xD8,
  kEoi = 0xD9,
  kApp0 = 0xE0,
  kDqt = 0xDB,
  kDri = 0xDD,
  kSof0 = 0xC0,
  kDht = 0xC4,
  kSos = 0xDA,
};

void PutMarker(std::vector<uint8_t>& out, uint8_t marker) {
  out.push_back(0xFF);
  out.push_back(marker);
}

// The two tables of Q 1 to 99, in zig-zag order: the standard tables scaled as the payload format says.
std::vector<uint8_t> ScaledTables(unsigned q) {
  // Q 50 gives 100, the tables unchanged; Q 25 gives 200 and Q 75 gives 50. Q must not be 0 here,
  // which BeginImage sees to.
  const unsigned scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::vector<uint8_t> tables(2 * kTableEntries);
  for (std::size_t i = 0; i < kTableEntries; ++i) {
    const auto scaled = [&](uint8_t base) {
      // At Q 75 a base of 16 becomes (16 * 50 + 50) / 100 = 8. The clamp keeps entries in one byte
      // and above zero: at Q 99 the same base would round to 0, at Q 10 a base of 99 would reach
      // 495.
      return static_cast<uint8_t>(std::clamp<unsigned>((base * scale + 50) / 100, 1, 255));
    };
    tables[i] = scaled(kLumaTable[kZigZag[i]]);
    tables[kTableEntries + i] = scaled(kChromaTable[kZigZag[i]]);
  }
  return tables;
}

// Bytes of table `index` at the precision the bit field gives it.
std::size_t TableBytes(uint8_t precision, unsigned index) {
  // Bit 0 stands for the luma table and bit 1 for chroma; a set bit means 16-bit entries, so 128
  // bytes instead of 64.
  return (precision >> index) & 1 ? 2 * kTableEntries : kTableEntries;
}

// The tables must hold the luma table followed directly by the chroma table, at the sizes the
// precision gives; the callers' length check ensures this, as nothing is checked here.
void PutHeaders(std::vector<uint8_t>& out, uint8_t type, unsigned width, unsigned height, uint16_t restartInterval,
                std::span<const uint8_t> tables, uint8_t precision) {
  PutMarker(out, kSoi);
  PutMarker(out, kApp0);
  const uint8_t jfif[] = {0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  out.insert(out.end(), std::begin(jfif), std::end(jfif));

  PutMarker(out, kDqt);
  const std::size_t luma = TableBytes(precision, 0);
  const std::size_t chroma = TableBytes(precision, 1);
  // A segment length counts its own two bytes but not the marker. With two 8-bit tables it is 2 +
  // 1 + 64 + 1 + 64 = 132.
  AppendU16(out, static_cast<uint16_t>(2 + 1 + luma + 1 + chroma));
  // The high half tells the entry size (1 for 16 bits), the low half the table number used by the
  // frame header.
  out.push_back(static_cast<uint8_t>((luma > kTableEntries ? 0x10 : 0x00) | 0));
  out.insert(out.end(), tables.begin(), tables.begin() + static_cast<std::ptrdiff_t>(luma));
  out.push_back(static_cast<uint8_t>((chroma > kTableEntries ? 0x10 : 0x00) | 1));
  out.insert(out.end(), tables.begin() + static_cast<std::ptrdiff_t>(luma),
             tables.begin() + static_cast<std::ptrdiff_t>(luma + chroma));

  if (restartInterval != 0) {
    PutMarker(out, kDri);
    AppendU16(out, 4);
    AppendU16(out, restartInterval);
  }

  // Type 0 is 4:2:2 (luma sampled twice across), type 1 is 4:2:0 (twice across and down).
  PutMarker(out, kSof0);
  // 2 for the length, 1 for the sample precision, 4 for the size, 1 for the component count and 3
  // for each of three components.
  AppendU16(out, 17);
  out.push_back(8);
  AppendU16(out, static_cast<uint16_t>(height));
  AppendU16(out, static_cast<uint16_t>(width));
  out.push_back(3);
  // Each component is its id, its sampling (across in the high half, down in the low) and its
  // quantisation table; both chroma components share table 1.
  const uint8_t components[] = {1, static_cast<uint8_t>(type == 0 ? 0x21 : 0x22), 0, 2, 0x11, 1, 3, 0x11, 1};
  out.insert(out.end(), std::begin(components), std::end(components));

  PutMarker(out, kDht);
  // Comes to 2 + 2 * (1 + 16 + 12) + 2 * (1 + 16 + 162) = 418 with the four tables above.
  std::size_t length = 2;
  for (const auto& table : kHuffmanTables) length += 1 + table.counts.size() + table.symbols.size();
  AppendU16(out, static_cast<uint16_t>(length));
  for (const auto& table : kHuffmanTables) {
    out.push_back(table.classAndId);
    out.insert(out.end(), table.counts.begin(), table.counts.end());
    out.insert(out.end(), table.symbols.begin(), table.symbols.end());
  }

  PutMarker(out, kSos);
  // Component 1 uses Huffman tables 0, the chroma components tables 1, over coefficients 0 to 63.
  // The scan data must follow this segment directly, so nothing may be written after it.
  const uint8_t scan[] = {0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  out.insert(out.end(), std::begin(scan), std::end(scan));
}

}  // namespace

// The kept tables and the drop count survive, so an image with a static Q can still be built after
// a reset.
void JpegDepacketizer::Reset() {
  image_.clear();
  inImage_ = false;
  haveSequence_ = false;
}

void JpegDepacketizer::DropImage() {
  inImage_ = false;
  image_.clear();
  ++dropped_;
}

std::span<const uint8_t> JpegDepacketizer::Push(uint16_t sequence, uint32_t timestamp, bool marker,
                                                std::span<const uint8_t> payload) {
  const bool lostBefore = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  if (payload.size() < kMainHeaderBytes) {
    if (inImage_)
      DropImage();
    else
      ++dropped_;
    return {};
  }
  const uint32_t offset = ReadU24(payload.subspan(1));
  std::size_t dataAt = kMainHeaderBytes;
  // A gap before this packet does not matter, since a new image needs nothing from earlier
  // packets.
  if (offset == 0) {
    if (inImage_) DropImage();  // the image before never saw its last packet
    if (!BeginImage(payload, dataAt)) {
      ++dropped_;
      return {};
    }
    inImage_ = true;
    timestamp_ = timestamp;
    // Offsets count scan data only, not the headers written into image_. After a first packet with
    // 1400 bytes of data the next must say 1400.
    nextOffset_ = 0;
  } else {
    if (!inImage_) return {};  // the rest of an image whose start was lost, already counted
    // The offset also catches repeated data, and the timestamp a fragment that belongs to another
    // image.
    if (lostBefore || timestamp != timestamp_ || offset != nextOffset_) {
      DropImage();
      return {};
    }
    // Later fragments carry the restart header too; it is only stepped over, as the interval was
    // taken from the first packet.
    if (payload[4] >= kRestartTypes && payload[4] <= kLastRestartType) dataAt += kRestartHeaderBytes;
    if (dataAt > payload.size()) {
      DropImage();
      return {};
    }
  }
  const auto data = payload.subspan(dataAt);
  // The limit covers the generated headers as well as the data.
  if (image_.size() + data.size() > kMaxImageBytes) {
    DropImage();
    return {};
  }
  image_.insert(image_.end(), data.begin(), data.end());
  nextOffset_ += static_cast<uint32_t>(data.size());
  if (!marker) return {};
  inImage_ = false;
  const std::size_t n = image_.size();
  // Some streams carry the end marker in their data, so it is added only when missing. The size
  // test comes first because n - 2 would wrap on a shorter image.
  if (n < 2 || image_[n - 2] != 0xFF || image_[n - 1] != kEoi) PutMarker(image_, kEoi);
  return image_;
}

// Moves dataAt past the optional headers and tables to the first scan byte. image_ is touched only
// once every check has passed; on false the caller counts the drop.
bool JpegDepacketizer::BeginImage(std::span<const uint8_t> payload, std::size_t& dataAt) {
  const uint8_t type = payload[4];
  const uint8_t q = payload[5];
  const unsigned width = payload[6] * kPixelsPerUnit;
  const unsigned height = payload[7] * kPixelsPerUnit;
  if (width == 0 || height == 0) return false;
  uint16_t restartInterval = 0;
  uint8_t baseType = type;
  if (type >= kRestartTypes && type <= kLastRestartType) {
    if (payload.size() - dataAt < kRestartHeaderBytes) return false;
    restartInterval = ReadU16(payload.subspan(dataAt));
    dataAt += kRestartHeaderBytes;
    baseType = static_cast<uint8_t>(type - kRestartTypes);
  }
  if (baseType > 1) return false;  // only the two types the payload format defines

  // Declared out here because tables may view it until PutHeaders has copied the bytes.
  std::vector<uint8_t> scaled;
  std::span<const uint8_t> tables;
  uint8_t precision = 0;
  if (q >= 1 && q <= kLastScaledQ) {
    scaled = ScaledTables(q);
    tables = scaled;
  } else if (q >= kFirstInBandQ) {
    if (payload.size() - dataAt < kTableHeaderBytes) return false;
    precision = payload[dataAt + 1];
    const std::size_t length = ReadU16(payload.subspan(dataAt + 2));
    dataAt += kTableHeaderBytes;
    if (length > payload.size() - dataAt) return false;
    if (length == 0) {
      // Tables sent once for a static Q; an image of Q 255 must carry its own.
      if (q == kEveryImageQ || q != keptQ_ || keptTables_.empty()) return false;
      // The kept bytes were measured with the precision they arrived with, so that one replaces
      // this packet's.
      precision = keptPrecision_;
      tables = keptTables_;
    } else {
      // With precision 1 at least 128 + 64 = 192 bytes are needed. Any beyond that are stepped
      // over with the tables and not written out.
      if (length < TableBytes(precision, 0) + TableBytes(precision, 1)) return false;
      keptTables_.assign(payload.begin() + static_cast<std::ptrdiff_t>(dataAt),
                         payload.begin() + static_cast<std::ptrdiff_t>(dataAt + length));
      keptQ_ = q;
      keptPrecision_ = precision;
      tables = keptTables_;
      dataAt += length;
    }
  } else {
    return false;  // Q 0 and 100 to 127 are reserved
  }
  image_.clear();
  PutHeaders(image_, baseType, width, height, restartInterval, tables, precision);
  return true;
}

}  // namespace tessera::rtsp
