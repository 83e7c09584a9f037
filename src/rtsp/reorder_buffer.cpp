/*
 * Keeps packets in an unsorted array of slots and finds the next one by its wrapped distance from
 * expected_, the sequence number due next. Push files a packet or refuses it, and Pop hands out
 * the expected packet or, once waiting is over, the oldest one. Every release goes through Take,
 * which moves expected_ on and counts the gap it skipped.
 */
#include "rtsp/reorder_buffer.h"

#include <algorithm>

namespace tessera::rtsp {
namespace {

// Signed distance across the 16-bit wrap: from 65534 to 1 is 3, from 1 to 65534 is -3.
int Distance(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

}  // namespace

RtpReorderBuffer::RtpReorderBuffer(std::size_t depth, std::size_t maxPacketBytes, std::chrono::milliseconds maxDelay)
    : slots_(std::max<std::size_t>(depth, 1)), maxPacketBytes_(maxPacketBytes), maxDelay_(maxDelay) {}

// The lost and dropped totals survive a reset, and the slots keep their storage.
void RtpReorderBuffer::Reset() {
  for (auto& s : slots_) s.used = false;
  held_ = 0;
  started_ = false;
}

RtpReorderBuffer::PushResult RtpReorderBuffer::Push(uint16_t sequence, std::span<const uint8_t> packet) {
  if (packet.size() > maxPacketBytes_) {
    ++dropped_;
    return PushResult::kTooLarge;
  }
  if (!started_) {
    started_ = true;
    expected_ = sequence;
  }
  const int distance = Distance(expected_, sequence);
  if (distance < -kMaxMisorder) {
    // The sender started over; what is still held of its old run can no longer be placed.
    for (auto& s : slots_) s.used = false;
    dropped_ += held_;
    held_ = 0;
    expected_ = sequence;
  } else if (distance < 0) {
    ++dropped_;
    return PushResult::kLate;
  }
  // Finds copies of packets still held; a copy of one just released is behind expected_ and was
  // refused above as late.
  for (const auto& s : slots_) {
    if (s.used && s.sequence == sequence) {
      ++dropped_;
      return PushResult::kDuplicate;
    }
  }
  // Pop keeps a slot free after every Push; without it the oldest packet makes room.
  if (held_ == slots_.size()) {
    std::vector<uint8_t> discard;
    uint16_t seq = 0;
    PopOldest(discard, seq);
    ++dropped_;
  }
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.used; });
  free->used = true;
  free->sequence = sequence;
  free->arrival = platform::SteadyNow();
  free->bytes.assign(packet.begin(), packet.end());
  ++held_;
  return PushResult::kQueued;
}

// With 10 expected and 13 taken, three packets count as lost and 14 is expected next. The swap
// leaves the caller's old storage in the slot for reuse.
void RtpReorderBuffer::Take(Slot& slot, std::vector<uint8_t>& out, uint16_t& sequence) {
  lost_ += static_cast<uint64_t>(Distance(expected_, slot.sequence));
  sequence = slot.sequence;
  expected_ = static_cast<uint16_t>(slot.sequence + 1);
  out.swap(slot.bytes);
  slot.used = false;
  --held_;
}

bool RtpReorderBuffer::PopOldest(std::vector<uint8_t>& out, uint16_t& sequence) {
  Slot* oldest = nullptr;
  for (auto& s : slots_)
    if (s.used && (!oldest || Distance(expected_, s.sequence) < Distance(expected_, oldest->sequence))) oldest = &s;
  if (!oldest) return false;
  Take(*oldest, out, sequence);
  return true;
}

bool RtpReorderBuffer::Pop(std::vector<uint8_t>& out, uint16_t& sequence) {
  if (held_ == 0) return false;
  bool waitedOut = held_ == slots_.size();
  const auto now = platform::SteadyNow();
  for (auto& s : slots_) {
    if (!s.used) continue;
    if (s.sequence == expected_) {
      Take(s, out, sequence);
      return true;
    }
    // One overdue packet is enough to end the wait, but the packet released is the oldest by
    // sequence, not the one that arrived first.
    if (now - s.arrival >= maxDelay_) waitedOut = true;
  }
  return waitedOut && PopOldest(out, sequence);
}

bool RtpReorderBuffer::Drain(std::vector<uint8_t>& out, uint16_t& sequence) { return PopOldest(out, sequence); }

}  // namespace tessera::rtsp
