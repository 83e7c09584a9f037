#pragma once
// Storage of a source's owner in which a fragmented unit is assembled where the owner finally keeps it
// (for video, the frame the unit belongs to), so that its bytes are copied once, from the received packets.
// The owner chooses the place from the unit's first bytes; the source then appends every fragment and
// either hands the whole unit on (its callback flags it as assembled by the owner) or abandons it.

#include <cstdint>
#include <span>

namespace tessera::rtsp {

class UnitRoom {
 public:
  virtual ~UnitRoom() = default;
  // A fragment run begins a unit with this header byte and these first bytes after it: true when the
  // owner takes the unit's bytes in its own storage from now on.
  virtual bool Open(std::uint8_t header, std::span<const std::uint8_t> first) = 0;
  // The next bytes of the open unit, its header byte first. A room that cannot take them remembers that the
  // unit is incomplete and tells its owner when the unit is handed on.
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // The run ended without its last fragment, or nobody waits for the unit any more: what was appended
  // since Open is forgotten and the owner's storage is as it was before.
  virtual void Abandon() = 0;
};

}  // namespace tessera::rtsp
