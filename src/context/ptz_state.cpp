#include "context/ptz_state.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tessera::context {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The end of the run of word characters from at (at itself when there is none).
std::size_t RunEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && IsWordChar(text[at])) ++at;
  return at;
}

// A run of at least one word character from at followed by the separator; the position after the
// separator, or npos.
std::size_t AfterRunAnd(std::string_view text, std::size_t at, char separator) {
  const std::size_t end = RunEnd(text, at);
  if (end == at || end >= text.size() || text[end] != separator) return std::string_view::npos;
  return end + 1;
}

// The leftmost match of "word:word|word" (three parts) or "word:word" (two): a match starting inside a
// run of word characters would also start at the run's beginning, so only run beginnings are tried.
std::optional<AuxCommandMatch> FindSeparated(std::string_view text, bool withValue) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!IsWordChar(text[at])) {
      ++at;
      continue;
    }
    const std::size_t runEnd = RunEnd(text, at);
    const std::size_t second = AfterRunAnd(text, at, ':');
    if (second != std::string_view::npos) {
      const std::size_t secondEnd = RunEnd(text, second);
      if (secondEnd > second) {
        const std::string name(text.substr(second, secondEnd - second));
        if (!withValue) return AuxCommandMatch{name, std::string(text.substr(at, secondEnd - at)), name};
        if (secondEnd < text.size() && text[secondEnd] == '|') {
          const std::size_t valueEnd = RunEnd(text, secondEnd + 1);
          if (valueEnd > secondEnd + 1) {
            return AuxCommandMatch{name, std::string(text.substr(at, valueEnd - at)),
                                   std::string(text.substr(secondEnd + 1, valueEnd - secondEnd - 1))};
          }
        }
      }
    }
    at = runEnd;
  }
  return std::nullopt;
}

bool IsOff(const std::string& value) {
  if (value.size() != 3) return false;
  return std::tolower(static_cast<unsigned char>(value[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(value[1])) == 'f' &&
         std::tolower(static_cast<unsigned char>(value[2])) == 'f';
}

}  // namespace

std::optional<AuxCommandMatch> ScanAuxCommand(std::string_view text) {
  if (auto match = FindSeparated(text, true)) return match;
  if (auto match = FindSeparated(text, false)) return match;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!IsWordChar(text[at])) continue;
    const std::string word(text.substr(at, RunEnd(text, at) - at));
    return AuxCommandMatch{word, word, word};
  }
  return std::nullopt;
}

std::size_t ParseAuxCommands(const std::vector<std::string>& texts, AuxCommandMap& table) {
  table.clear();
  std::size_t kept = 0;
  std::size_t passed = 0;
  for (const std::string& text : texts) {
    std::optional<AuxCommandMatch> match;
    if (kept < kMaxAuxOptions && text.size() <= kMaxAuxCommandLength) match = ScanAuxCommand(text);
    if (!match) {
      ++passed;
      continue;
    }
    table[match->name].auxOptions.emplace_back(std::move(match->command), std::move(match->value));
    ++kept;
  }
  for (auto& [name, entry] : table) {
    if (!entry.currentValue.empty() || entry.auxOptions.empty()) continue;
    const auto off = std::find_if(entry.auxOptions.begin(), entry.auxOptions.end(),
                                  [](const auto& option) { return IsOff(option.second); });
    entry.currentValue = off != entry.auxOptions.end() ? off->second : entry.auxOptions.front().second;
  }
  return passed;
}

bool MergeCameraPreset(PresetMap& presets, const std::string& name, const std::string& token, int32_t& pending) {
  for (auto& [number, preset] : presets) {
    if (preset.token.empty() && preset.name == name) {
      preset.token = token;
      return true;
    }
  }
  int32_t number = 1;
  if (pending != -1) {
    number = pending;
    pending = -1;
  } else if (!presets.empty()) {
    // The first number free after an entry; numbers are compared in 64 bits so the last one has no successor.
    std::optional<int32_t> free;
    for (auto it = presets.begin(); it != presets.end(); ++it) {
      const auto next = std::next(it);
      const int64_t after = static_cast<int64_t>(it->first) + 1;
      if (after > std::numeric_limits<int32_t>::max()) break;
      if (next == presets.end() || next->first > after) {
        free = static_cast<int32_t>(after);
        break;
      }
    }
    if (!free) return false;
    number = *free;
  }
  PtzPreset& entry = presets[number];
  entry.name = name;
  entry.token = token;
  return true;
}

std::size_t MergeCameraPresets(PresetMap& presets,
                               const std::vector<std::pair<const std::string*, const std::string*>>& answer) {
  int32_t pending = -1;
  for (const auto& [number, preset] : presets) {
    if (preset.token.empty()) {
      pending = number;
      break;
    }
  }
  for (auto& [number, preset] : presets) preset.token.clear();
  std::size_t merged = 0;
  std::size_t left = 0;
  for (const auto& [name, token] : answer) {
    if (name == nullptr || token == nullptr) continue;
    if (merged == kMaxCameraPresets) {
      ++left;
      continue;
    }
    ++merged;
    if (!MergeCameraPreset(presets, *name, *token, pending)) ++left;
  }
  std::erase_if(presets, [](const auto& entry) { return entry.second.token.empty(); });
  return left;
}

}  // namespace tessera::context
