/*
 * Builds each text into a whole line before taking the mutex, then writes and flushes under it, so
 * lines from different threads do not mix. Frames are not printed as they come: Frame only counts
 * them, and FrameRates turns the counts into rates and resets them under the same mutex.
 */
#include "report.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message_kinds.h"
#include "secrets.h"

namespace tessera::standin {

namespace {

// Line breaks and tabs become '?' too, which keeps a text on one line; bytes from 0x80 up pass
// through, so UTF-8 survives.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

const char* DocumentName(uint64_t messageClass) {
  switch (messageClass) {
    case kDocument:
      return "document";
    case kEventDocument:
      return "event";
    case kMetadataEvent:
      return "metadata event";
    default:
      return "message";
  }
}

}  // namespace

void Report::Print(std::string_view head, std::string_view text) {
  const std::string line = fmt::format("{}{}\n", head, Printable(text));
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void Report::Note(std::string_view text) { Print("host: ", text); }

void Report::LogLine(uint64_t level, std::string_view text) {
  // A line cut to the plug-in's buffer arrives with its terminating zero.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  Print(fmt::format("log {:3}: ", level), text);
}

void Report::Document(uint64_t messageClass, std::string_view text) {
  // A metadata event counts its terminating zero in its length.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // Masking has to run before Print replaces control characters: a line break between a name and
  // its '=' is still white space here, but as '?' it would hide the name.
  Print(fmt::format("{} (class {}, {} bytes): ", DocumentName(messageClass), messageClass, text.size()),
        MaskPasswords(text));
}

void Report::Frame(uint64_t messageClass, uint64_t channel) {
  std::lock_guard lock(mutex_);
  ++frames_[{channel, messageClass}];
}

void Report::FrameRates(double seconds) {
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<FrameKey, uint64_t>> counts;
    counts.reserve(frames_.size());
    for (auto& [key, count] : frames_) {
      counts.emplace_back(key, count);
      count = 0;
    }
    // By channel, then video before audio.
    std::sort(counts.begin(), counts.end());
    for (const auto& [key, count] : counts) {
      const auto& [channel, messageClass] = key;
      // The argument is the time since the last call: 50 frames over 2 seconds print as 25.0.
      lines += fmt::format("frames: channel {:#010x} {} {:.1f} per second\n", channel,
                           messageClass == kVideoFrame ? "video" : "audio", count / seconds);
    }
    std::fwrite(lines.data(), 1, lines.size(), out_);
    std::fflush(out_);
  }
}

}  // namespace tessera::standin
