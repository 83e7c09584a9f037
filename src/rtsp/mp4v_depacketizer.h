#pragma once
// Undoes the RTP packetisation of MPEG-4 Visual elementary streams: the payloads of the packets up to the
// one with the marker bit are one unit (a VOP, or configuration headers, possibly followed by a VOP). A
// unit with a lost packet, or one that grows past kMaxUnitBytes, is dropped whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::rtsp {

class Mp4vDepacketizer {
 public:
  static constexpr std::size_t kMaxUnitBytes = 4 * 1024 * 1024;

  // One packet in sequence order. Answers the completed unit when this packet ends one, valid until the
  // next call; otherwise an empty view.
  std::span<const uint8_t> Push(uint16_t sequence, bool marker, std::span<const uint8_t> payload);
  void Reset();
  // Units dropped: lost packets or oversized units.
  uint64_t Dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> unit_;
  bool complete_ = false;  // unit_ was handed out: it is emptied at the next packet
  bool broken_ = false;    // a packet of the unit under way was lost: it goes when its end comes
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tessera::rtsp
