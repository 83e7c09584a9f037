#pragma once
// Undoes the RTP packetisation of JPEG: the fragments of one image, joined by their offsets up to the
// packet with the marker bit, come out as a complete JFIF image. The payload carries only the scan data
// and a few numbers (type, Q, size, restart interval), so the headers a decoder needs are written here:
// SOI, a JFIF APP0 segment, the quantisation tables (scaled from the standard ones for Q 1 to 99, or sent
// in-band for Q 128 and up), a restart interval for the types that carry one, SOF0, the standard Huffman
// tables and SOS; an image whose scan does not end in EOI gets one. An image with a lost or misplaced
// fragment, an unsupported type or Q, or one that grows past kMaxImageBytes, is dropped whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::rtsp {

class JpegDepacketizer {
 public:
  static constexpr std::size_t kMaxImageBytes = 4 * 1024 * 1024;

  // One packet in sequence order, with its RTP timestamp and marker bit. Answers the completed image when
  // this packet ends one, valid until the next call; otherwise an empty view.
  std::span<const uint8_t> Push(uint16_t sequence, uint32_t timestamp, bool marker, std::span<const uint8_t> payload);
  void Reset();
  // Images dropped: lost or misplaced fragments, unsupported or malformed headers, oversized images.
  uint64_t Dropped() const { return dropped_; }

 private:
  // Writes the headers of a new image into image_; false when its numbers cannot make one.
  bool BeginImage(std::span<const uint8_t> payload, std::size_t& dataAt);
  void DropImage();

  std::vector<uint8_t> image_;
  bool inImage_ = false;
  uint32_t timestamp_ = 0;
  uint32_t nextOffset_ = 0;
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
  // In-band tables of the last image that sent them, for a Q of 128 to 254 whose later images send none.
  uint8_t keptQ_ = 0;
  std::vector<uint8_t> keptTables_;
  uint8_t keptPrecision_ = 0;
};

}  // namespace tessera::rtsp
