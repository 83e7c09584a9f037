/*
 * Keeps a histogram of the times between successive frames of a channel, pooled over all channels,
 * and reports percentiles from it. A restart is only a flag, acted on at the next Frame or Write.
 */
#include "frame_gaps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tessera::standin {

void FrameGaps::TakeRestart() {
  // The exchange clears the flag as it reads it. last_ is kept, so the first gap afterwards runs
  // from the frame before the restart.
  if (!restart_.exchange(false, std::memory_order_relaxed)) return;
  std::fill(steps_.begin(), steps_.end(), 0);
  count_ = 0;
  longest_ = {};
}

void FrameGaps::Frame(uint64_t channel, Clock::time_point arrival) {
  TakeRestart();
  const auto [entry, first] = last_.try_emplace(channel, arrival);
  if (first) return;
  // An arrival earlier than the previous one counts as a gap of zero.
  const Clock::duration gap = std::max(arrival - entry->second, Clock::duration::zero());
  entry->second = arrival;
  // Steps hold (lower, upper], so a gap of exactly 40 ms is counted as 40.0 ms and not as 40.1.
  const auto step = gap > Clock::duration::zero() ? static_cast<std::size_t>((gap - Clock::duration(1)) / kStep) : 0;
  ++steps_[std::min(step, kSteps - 1)];
  ++count_;
  longest_ = std::max(longest_, gap);
}

std::chrono::microseconds FrameGaps::Longest() const { return std::chrono::ceil<std::chrono::microseconds>(longest_); }

std::chrono::microseconds FrameGaps::Percentile(double share) const {
  if (count_ == 0) return {};
  // Rounded up and at least 1: 0.99 of 150 gaps is the 149th.
  const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(share * static_cast<double>(count_))));
  uint64_t seen = 0;
  for (std::size_t step = 0; step < kSteps; ++step) {
    seen += steps_[step];
    if (seen < rank) continue;
    // The last step also holds everything longer, so it has no upper edge to report.
    if (step == kSteps - 1) break;
    return std::min(Longest(), kStep * static_cast<int64_t>(step + 1));
  }
  return Longest();
}

std::string FrameGaps::Summary() const {
  return fmt::format("frame gaps: {} on {} channels, 99th percentile {} us, longest {} us", count_, last_.size(),
                     Percentile(0.99).count(), Longest().count());
}

void FrameGaps::Write(std::FILE* out) {
  TakeRestart();
  std::string text = Summary() + "\n";
  for (std::size_t step = 0; step < kSteps; ++step)
    if (steps_[step] != 0)
      text += fmt::format("gap {} {}\n", (kStep * static_cast<int64_t>(step + 1)).count(), steps_[step]);
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace tessera::standin
