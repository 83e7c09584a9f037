#pragma once
// How late video frames come: the gap between consecutive frames of each channel, from all channels into
// one histogram of 0.1 ms steps, so that a long run keeps no frame times. Frames are counted on one thread;
// Restart may come from any thread (or a signal handler) and takes effect at the next frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessera::standin {

class FrameGaps {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kStep{100};
  // 500 ms of steps; a longer gap is counted in the last one and still sets the longest.
  static constexpr std::size_t kSteps = 5000;

  void Frame(uint64_t channel) { Frame(channel, Clock::now()); }
  void Frame(uint64_t channel, Clock::time_point arrival);
  // Forgets the gaps so far but not each channel's last frame, so the gap across the restart still counts.
  void Restart() { restart_.store(true, std::memory_order_relaxed); }

  uint64_t Count() const { return count_; }
  std::size_t Channels() const { return last_.size(); }
  std::chrono::microseconds Longest() const;
  // The least gap that the share of all gaps (0 to 1) does not exceed, rounded up to its step and never
  // above the longest gap; 0 while there is none.
  std::chrono::microseconds Percentile(double share) const;
  // "frame gaps: N on C channels, 99th percentile P us, longest L us"
  std::string Summary() const;
  // The summary, then "gap UPPER_US COUNT" for every step that holds a gap; a restart asked for since the
  // last frame is taken first.
  void Write(std::FILE* out);

 private:
  void TakeRestart();

  std::vector<uint32_t> steps_ = std::vector<uint32_t>(kSteps);
  std::unordered_map<uint64_t, Clock::time_point> last_;
  uint64_t count_ = 0;
  Clock::duration longest_{};
  std::atomic<bool> restart_{false};
};

}  // namespace tessera::standin
