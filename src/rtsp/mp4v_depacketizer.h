#pragma once
// Undoes the RTP packetisation of MPEG-4 Visual elementary streams: the payloads of the packets up to the
// one with the marker bit are joined (a VOP, or configuration headers, possibly followed by a VOP). Some
// senders pack several VOPs into one packet; they come out as one unit each, the headers before the first
// staying with it. A run of packets with a lost one, or one that grows past kMaxUnitBytes, is dropped whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::rtsp {

class Mp4vDepacketizer {
 public:
  static constexpr std::size_t kMaxUnitBytes = 4 * 1024 * 1024;

  using Units = std::vector<std::span<const uint8_t>>;

  // One packet in sequence order. Answers the units this packet completed, in order, valid until the next
  // call; none when it ends none.
  const Units& Push(uint16_t sequence, bool marker, std::span<const uint8_t> payload);
  void Reset();
  // Units dropped: lost packets or oversized units.
  uint64_t Dropped() const { return dropped_; }

 private:
  void Split();

  std::vector<uint8_t> unit_;
  Units units_;
  bool complete_ = false;  // unit_ was handed out: it is emptied at the next packet
  bool broken_ = false;    // a packet of the unit under way was lost: it goes when its end comes
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tessera::rtsp
