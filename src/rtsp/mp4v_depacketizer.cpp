#include "rtsp/mp4v_depacketizer.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kVopStartCode = 0xB6;

// Every unit begins with a start code; after a loss, a packet that begins with one may begin a unit.
bool BeginsWithStartCode(std::span<const uint8_t> payload) {
  return payload.size() >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
}

}  // namespace

void Mp4vDepacketizer::Reset() {
  unit_.clear();
  broken_ = false;
  haveSequence_ = false;
}

const Mp4vDepacketizer::Units& Mp4vDepacketizer::Push(uint16_t sequence, bool marker,
                                                      std::span<const uint8_t> payload) {
  units_.clear();
  if (complete_) {
    unit_.clear();
    complete_ = false;
  }
  const bool lostBefore = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  if (lostBefore) {
    // The unit under way lost a packet; and unless this packet starts a unit, the one it belongs to did.
    const bool continuing = !BeginsWithStartCode(payload);
    if (!unit_.empty() || broken_ || continuing) ++dropped_;
    unit_.clear();
    broken_ = continuing;
  }
  if (!broken_) {
    if (unit_.size() + payload.size() > kMaxUnitBytes) {
      unit_.clear();
      broken_ = true;
      ++dropped_;
    } else {
      unit_.insert(unit_.end(), payload.begin(), payload.end());
    }
  }
  if (!marker) return units_;
  if (broken_ || unit_.empty()) {
    broken_ = false;
    unit_.clear();
    return units_;
  }
  complete_ = true;
  Split();
  return units_;
}

// At each VOP start code after the first.
void Mp4vDepacketizer::Split() {
  const std::span<const uint8_t> all(unit_);
  std::size_t begin = 0;
  bool seenVop = false;
  for (std::size_t at = 0; at + 4 <= all.size(); ++at) {
    if (all[at] != 0 || all[at + 1] != 0 || all[at + 2] != 1 || all[at + 3] != kVopStartCode) continue;
    if (seenVop) {
      units_.push_back(all.subspan(begin, at - begin));
      begin = at;
    }
    seenVop = true;
    at += 3;
  }
  units_.push_back(all.subspan(begin));
}

}  // namespace tessera::rtsp
