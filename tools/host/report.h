#pragma once
// Prints what the plug-in sends to the host, one whole line or document at a time, from any thread. Texts
// from the plug-in may carry what a camera sent, so control characters are shown as '?'; passwords in
// documents are masked.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <string_view>
#include <utility>

namespace tessera::standin {

class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void Note(std::string_view text);
  void LogLine(uint64_t level, std::string_view text);
  // Documents of class 256, event documents of class 4 and metadata events of class 65536.
  void Document(uint64_t messageClass, std::string_view text);
  // Counts a video (class 1) or audio (class 2) frame of the channel.
  void Frame(uint64_t messageClass, uint64_t channel);
  // Prints the frames per second since the last call of every channel that ever sent frames, so that a
  // channel that stops shows 0.0, and starts anew.
  void FrameRates(double seconds);

 private:
  void Print(std::string_view head, std::string_view text);

  std::mutex mutex_;
  std::FILE* out_;
  using FrameKey = std::pair<uint64_t, uint64_t>;  // (channel, class)
  struct FrameKeyHash {
    std::size_t operator()(const FrameKey& key) const { return std::hash<uint64_t>()(key.first * 4 + key.second); }
  };
  // Hashed rather than ordered, since every frame looks its count up; the rates are put in order when they
  // are printed.
  std::unordered_map<FrameKey, uint64_t, FrameKeyHash> frames_;
};

}  // namespace tessera::standin
