#include "rtsp/h264_depacketizer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
constexpr std::size_t kFuHeaderBytes = 2;
constexpr std::size_t kStapSizeBytes = 2;

}  // namespace

void H264Depacketizer::Reset() {
  EndRun();
  haveSequence_ = false;
}

void H264Depacketizer::EndRun() {
  // A run still open in the owner's room ended without its last fragment.
  if (room_ != nullptr) std::exchange(room_, nullptr)->Abandon();
  inFragment_ = false;
  fragment_.clear();
  lent_ = {};
  runBytes_ = 0;
}

void H264Depacketizer::AppendToRun(std::span<const uint8_t> bytes) {
  if (room_ != nullptr) {
    room_->Append(bytes);
  } else if (lent_.empty()) {
    fragment_.insert(fragment_.end(), bytes.begin(), bytes.end());
  } else if (runBytes_ < lent_.size()) {
    const std::size_t fits = std::min(bytes.size(), lent_.size() - runBytes_);
    std::memcpy(lent_.data() + runBytes_, bytes.data(), fits);
  }
  runBytes_ += bytes.size();
}

void H264Depacketizer::Push(uint16_t sequence, std::span<const uint8_t> payload, UnitSink& sink) {
  const bool lostBefore = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  if (payload.empty()) return;

  const uint8_t type = payload[0] & kTypeMask;
  if (type != kFuA && inFragment_) {
    // A fragment run that never saw its end packet.
    EndRun();
    ++dropped_;
  }
  if (type >= 1 && type <= 23) {
    sink.OnNalUnit(payload, true);
  } else if (type == kStapA) {
    PushAggregate(payload.subspan(1), sink);
  } else if (type == kFuA) {
    PushFragment(payload, lostBefore, sink);
  } else {
    ++dropped_;
  }
}

void H264Depacketizer::PushAggregate(std::span<const uint8_t> units, UnitSink& sink) {
  // Find the last well-formed unit first, so that it is the one reported as last of the packet.
  std::size_t lastAt = units.size();
  for (std::size_t at = 0; at + kStapSizeBytes <= units.size();) {
    const std::size_t size = ReadU16(units.subspan(at));
    if (size == 0 || size > units.size() - at - kStapSizeBytes) break;
    lastAt = at;
    at += kStapSizeBytes + size;
  }
  if (lastAt == units.size()) {
    ++dropped_;
    return;
  }
  for (std::size_t at = 0; at <= lastAt;) {
    const std::size_t size = ReadU16(units.subspan(at));
    sink.OnNalUnit(units.subspan(at + kStapSizeBytes, size), at == lastAt);
    at += kStapSizeBytes + size;
  }
  // Bytes after the last whole unit that are not a complete unit mean the aggregate was cut.
  std::size_t end = lastAt + kStapSizeBytes + ReadU16(units.subspan(lastAt));
  if (end != units.size()) ++dropped_;
}

void H264Depacketizer::PushFragment(std::span<const uint8_t> payload, bool lostBefore, UnitSink& sink) {
  if (payload.size() < kFuHeaderBytes) {
    ++dropped_;
    return;
  }
  const uint8_t indicator = payload[0];
  const uint8_t header = payload[1];
  const auto data = payload.subspan(kFuHeaderBytes);
  if (header & kFuStart) {
    if (inFragment_) ++dropped_;  // the previous run lost its end
    EndRun();
    const uint8_t unitHeader = static_cast<uint8_t>((indicator & 0xE0) | (header & kTypeMask));
    room_ = sink.OpenUnitRoom(unitHeader, data);
    if (room_ == nullptr) lent_ = sink.LendUnitSpace();
    inFragment_ = true;
    AppendToRun(std::span<const uint8_t>(&unitHeader, 1));
  } else if (!inFragment_) {
    return;  // the rest of a run whose start was lost, already counted
  } else if (lostBefore) {
    EndRun();
    ++dropped_;
    return;
  }
  if (runBytes_ + data.size() > kMaxNalBytes) {
    EndRun();
    ++dropped_;
    ++oversized_;
    return;
  }
  AppendToRun(data);
  if (header & kFuEnd) {
    UnitRoom* const room = std::exchange(room_, nullptr);
    const bool lent = !lent_.empty();
    const std::size_t size = runBytes_;
    inFragment_ = false;
    lent_ = {};
    runBytes_ = 0;
    if (room != nullptr) {
      sink.OnRoomUnit(size, true);
    } else if (lent) {
      sink.OnLentUnit(size, true);
    } else {
      sink.OnNalUnit(fragment_, true);
      fragment_.clear();
    }
  }
}

}  // namespace tessera::rtsp
