#pragma once
// Puts RTP packets that arrived over UDP back in sequence order. It holds at most `depth` packets: a gap
// is waited for until the buffer is full or the oldest packet has waited `maxDelay`, then skipped and
// counted as lost. Duplicates and packets older than the last one released are dropped. Slots keep their
// storage, so a settled stream does not allocate.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace tessera::rtsp {

class RtpReorderBuffer {
 public:
  // A jump backwards larger than this is a restarted sender, not a late packet (RFC 3550, A.1).
  static constexpr int kMaxMisorder = 100;

  enum class PushResult { kQueued, kDuplicate, kLate, kTooLarge };

  RtpReorderBuffer(std::size_t depth, std::size_t maxPacketBytes, std::chrono::milliseconds maxDelay);

  // Copies the packet in. Call Pop until it answers false after each Push.
  PushResult Push(uint16_t sequence, std::span<const uint8_t> packet);
  // The next packet in order, swapped into `out` (whose old storage the buffer keeps).
  bool Pop(std::vector<uint8_t>& out, uint16_t& sequence);
  // Pops as though every gap had timed out; for a stream that ends.
  bool Drain(std::vector<uint8_t>& out, uint16_t& sequence);

  std::size_t Held() const { return held_; }
  uint64_t Lost() const { return lost_; }
  uint64_t Dropped() const { return dropped_; }
  void Reset();

 private:
  struct Slot {
    bool used = false;
    uint16_t sequence = 0;
    platform::SteadyTime arrival{};
    std::vector<uint8_t> bytes;
  };
  bool PopOldest(std::vector<uint8_t>& out, uint16_t& sequence);
  void Take(Slot& slot, std::vector<uint8_t>& out, uint16_t& sequence);

  std::vector<Slot> slots_;
  std::size_t maxPacketBytes_;
  std::chrono::milliseconds maxDelay_;
  std::size_t held_ = 0;
  bool started_ = false;
  uint16_t expected_ = 0;
  uint64_t lost_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tessera::rtsp
