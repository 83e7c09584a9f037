#include "rtsp/h265_depacketizer.h"

#include <optional>

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr std::size_t kNalHeaderBytes = 2;
constexpr std::size_t kDonlBytes = 2;
constexpr std::size_t kDondBytes = 1;
constexpr std::size_t kSizeBytes = 2;
constexpr std::size_t kFuHeaderBytes = 1;
constexpr uint8_t kAggregation = 48;
constexpr uint8_t kFragmentation = 49;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
constexpr uint8_t kFuTypeMask = 0x3F;
// forbidden_zero_bit and the top bit of nuh_layer_id, which the payload header shares with the unit's.
constexpr uint8_t kHeaderKeepMask = 0x81;

uint8_t TypeOf(uint8_t firstHeaderByte) { return (firstHeaderByte >> 1) & 0x3F; }

// Where the next aggregated unit starts and how long it is, after the field that numbers it.
struct Aggregated {
  std::size_t start = 0;
  std::size_t size = 0;
};

std::optional<Aggregated> NextAggregated(std::span<const uint8_t> units, std::size_t at, std::size_t numberBytes) {
  if (units.size() - at < numberBytes + kSizeBytes) return std::nullopt;
  const std::size_t size = ReadU16(units.subspan(at + numberBytes));
  const std::size_t start = at + numberBytes + kSizeBytes;
  if (size < kNalHeaderBytes || size > units.size() - start) return std::nullopt;
  return Aggregated{start, size};
}

}  // namespace

void H265Depacketizer::Reset() {
  unit_.clear();
  inFragment_ = false;
  haveSequence_ = false;
}

void H265Depacketizer::DropFragment() {
  inFragment_ = false;
  unit_.clear();
  ++dropped_;
}

void H265Depacketizer::Push(uint16_t sequence, std::span<const uint8_t> payload, UnitSink& sink) {
  const bool lostBefore = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  if (payload.empty()) return;
  if (payload.size() < kNalHeaderBytes) {
    ++dropped_;
    return;
  }
  const uint8_t type = TypeOf(payload[0]);
  if (type != kFragmentation && inFragment_) DropFragment();  // a run that never saw its end packet
  if (type < kAggregation) {
    PushSingle(payload, sink);
  } else if (type == kAggregation) {
    PushAggregate(payload.subspan(kNalHeaderBytes), sink);
  } else if (type == kFragmentation) {
    PushFragment(payload, lostBefore, sink);
  } else {
    ++dropped_;
  }
}

void H265Depacketizer::PushSingle(std::span<const uint8_t> payload, UnitSink& sink) {
  if (!donl_) {
    sink.OnNalUnit(payload, true);
    return;
  }
  if (payload.size() <= kNalHeaderBytes + kDonlBytes) {
    ++dropped_;
    return;
  }
  unit_.assign(payload.begin(), payload.begin() + kNalHeaderBytes);
  unit_.insert(unit_.end(), payload.begin() + kNalHeaderBytes + kDonlBytes, payload.end());
  sink.OnNalUnit(unit_, true);
  unit_.clear();
}

void H265Depacketizer::PushAggregate(std::span<const uint8_t> units, UnitSink& sink) {
  // The first unit is numbered by a DONL, the others by a DOND, when numbers are sent at all.
  const auto numberBytes = [this](bool first) { return donl_ ? (first ? kDonlBytes : kDondBytes) : 0; };
  // Find the last well-formed unit first, so that it is the one reported as last of the packet.
  std::optional<std::size_t> lastStart;
  std::size_t end = 0;
  for (std::size_t at = 0; at < units.size();) {
    const auto next = NextAggregated(units, at, numberBytes(at == 0));
    if (!next) break;
    lastStart = next->start;
    at = end = next->start + next->size;
  }
  if (!lastStart) {
    ++dropped_;
    return;
  }
  for (std::size_t at = 0; at < end;) {
    const auto next = NextAggregated(units, at, numberBytes(at == 0));
    sink.OnNalUnit(units.subspan(next->start, next->size), next->start == *lastStart);
    at = next->start + next->size;
  }
  // Bytes after the last whole unit mean the aggregate was cut.
  if (end != units.size()) ++dropped_;
}

void H265Depacketizer::PushFragment(std::span<const uint8_t> payload, bool lostBefore, UnitSink& sink) {
  if (payload.size() < kNalHeaderBytes + kFuHeaderBytes) {
    if (inFragment_)
      DropFragment();
    else
      ++dropped_;
    return;
  }
  const uint8_t header = payload[kNalHeaderBytes];
  std::span<const uint8_t> data = payload.subspan(kNalHeaderBytes + kFuHeaderBytes);
  if (header & kFuStart) {
    if (inFragment_) DropFragment();  // the previous run lost its end
    if (donl_) {
      if (data.size() < kDonlBytes) {
        ++dropped_;
        return;
      }
      data = data.subspan(kDonlBytes);
    }
    unit_.clear();
    unit_.push_back(static_cast<uint8_t>((payload[0] & kHeaderKeepMask) | ((header & kFuTypeMask) << 1)));
    unit_.push_back(payload[1]);
    inFragment_ = true;
  } else if (!inFragment_) {
    return;  // the rest of a run whose start was lost, already counted
  } else if (lostBefore) {
    DropFragment();
    return;
  }
  if (unit_.size() + data.size() > kMaxNalBytes) {
    DropFragment();
    return;
  }
  unit_.insert(unit_.end(), data.begin(), data.end());
  if (header & kFuEnd) {
    inFragment_ = false;
    sink.OnNalUnit(unit_, true);
    unit_.clear();
  }
}

}  // namespace tessera::rtsp
