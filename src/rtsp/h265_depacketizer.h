#pragma once
// Undoes the RTP packetisation of H.265: single NAL unit packets, aggregation packets and fragmentation
// units come out as whole NAL units with their two-byte header (without start codes). When the stream's
// description says that units carry decoding order numbers (sprop-max-don-diff above 0), the DONL and DOND
// fields are read past. A fragment run with a lost packet, or one that grows past kMaxNalBytes, is dropped
// as a whole; a malformed aggregate keeps the units before the fault. PACI packets, which only wrap a unit
// for layered coding, and the reserved types are dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::rtsp {

class H265Depacketizer {
 public:
  static constexpr std::size_t kMaxNalBytes = 4 * 1024 * 1024;

  // Receives each completed NAL unit; the view is valid during the call only. lastOfPacket is true for
  // the last unit the packet completed.
  class UnitSink {
   public:
    virtual ~UnitSink() = default;
    virtual void OnNalUnit(std::span<const uint8_t> nal, bool lastOfPacket) = 0;
  };

  explicit H265Depacketizer(bool decodingOrderNumbers = false) : donl_(decodingOrderNumbers) {}

  // The packets in sequence order; a gap in the sequence numbers ends the fragment run it falls in.
  void Push(uint16_t sequence, std::span<const uint8_t> payload, UnitSink& sink);
  void Reset();
  // Units dropped: lost or oversized fragments, malformed packets, PACI and reserved types.
  uint64_t Dropped() const { return dropped_; }

 private:
  void PushSingle(std::span<const uint8_t> payload, UnitSink& sink);
  void PushAggregate(std::span<const uint8_t> payload, UnitSink& sink);
  void PushFragment(std::span<const uint8_t> payload, bool lostBefore, UnitSink& sink);
  void DropFragment();

  bool donl_;
  std::vector<uint8_t> unit_;  // a fragment run, or a single unit rejoined around its DONL
  bool inFragment_ = false;
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tessera::rtsp
