#pragma once
// Undoes the RTP packetisation of H.264: single NAL unit packets, STAP-A aggregates and FU-A fragments
// come out as whole NAL units (without start codes). A fragment run with a lost packet, or one that
// grows past kMaxNalBytes, is dropped as a whole; a malformed aggregate keeps the units before the fault.
// Other packet types (STAP-B, MTAP, FU-B) are not used by cameras over unicast and are dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtsp/unit_room.h"

namespace tessera::rtsp {

class H264Depacketizer {
 public:
  static constexpr std::size_t kMaxNalBytes = 4 * 1024 * 1024;

  // Receives each completed NAL unit; the view is valid during the call only. lastOfPacket is true for
  // the last unit the packet completed, the one that carries the packet's marker bit.
  class UnitSink {
   public:
    virtual ~UnitSink() = default;
    virtual void OnNalUnit(std::span<const uint8_t> nal, bool lastOfPacket) = 0;
    // Room where the unit a fragment run begins may be assembled in place, so that it is not copied once
    // more after its end; empty to have the depacketiser keep it. Asked at the first fragment of a run.
    virtual std::span<uint8_t> LendUnitSpace() { return {}; }
    // The unit of a run assembled in the lent room is whole: size bytes, of which the room holds as many
    // as fit (the rest is cut). Called instead of OnNalUnit.
    virtual void OnLentUnit(std::size_t size, bool lastOfPacket) {
      static_cast<void>(size);
      static_cast<void>(lastOfPacket);
    }
    // The owner's room for the unit a fragment run begins, chosen from its header byte and the first
    // fragment's bytes; null to have the run assembled in the lent room or kept by the depacketiser. Asked
    // first, at the first fragment of a run. A run given a room is appended to it, abandoned there when it
    // ends lost, and reported whole with OnRoomUnit.
    virtual UnitRoom* OpenUnitRoom(uint8_t header, std::span<const uint8_t> first) {
      static_cast<void>(header);
      static_cast<void>(first);
      return nullptr;
    }
    virtual void OnRoomUnit(std::size_t size, bool lastOfPacket) {
      static_cast<void>(size);
      static_cast<void>(lastOfPacket);
    }
  };

  // The packets in sequence order (over UDP after reordering); a gap in the sequence numbers ends the
  // fragment run it falls in.
  void Push(uint16_t sequence, std::span<const uint8_t> payload, UnitSink& sink);
  void Reset();
  // Units dropped: lost or oversized fragments, malformed aggregates, unsupported packet types.
  uint64_t Dropped() const { return dropped_; }
  // Of those, fragment runs given up because they grew past kMaxNalBytes without their end.
  uint64_t Oversized() const { return oversized_; }

 private:
  void PushAggregate(std::span<const uint8_t> payload, UnitSink& sink);
  void PushFragment(std::span<const uint8_t> payload, bool lostBefore, UnitSink& sink);

  // Appends a fragment's bytes to the run, in the owner's room, the lent room or fragment_.
  void AppendToRun(std::span<const uint8_t> bytes);
  void EndRun();

  std::vector<uint8_t> fragment_;
  UnitRoom* room_ = nullptr;  // the owner's room the current run is assembled in, or none
  std::span<uint8_t> lent_;   // the lent room the current run is assembled in, or empty
  std::size_t runBytes_ = 0;  // of the current run, including what did not fit the lent room
  bool inFragment_ = false;
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
  uint64_t oversized_ = 0;
};

}  // namespace tessera::rtsp
