#pragma once
// What a stream knows of its camera's PTZ head: the numbered presets the host addresses, the auxiliary
// commands (wiper, IR lamp) with the states they select, and the alarm presets the host's actions hold.
// The functions here work on camera text and numbers alone, apart from the requests that bring them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera::context {

struct PtzPreset {
  std::string name;
  // The camera's token; empty while the camera is not known to hold the preset.
  std::string token;
};
using PresetMap = std::map<int32_t, PtzPreset>;

struct AuxCommandEntry {
  // (command the camera accepts, state it selects), in the order the camera listed them.
  std::vector<std::pair<std::string, std::string>> auxOptions;
  std::string currentValue;
};
using AuxCommandMap = std::map<std::string, AuxCommandEntry>;

struct AlarmPreset {
  int64_t expiry = 0;  // Unix seconds; 0 while the alarm is on
  int32_t presetNumber = 0;
};

// One auxiliary command text read as "ns:Name|Value", "ns:Name" or "Name", each part a run of letters,
// digits and underscores, found anywhere in the text: the leftmost match of the first form that has one.
struct AuxCommandMatch {
  std::string name;
  std::string command;  // the matched part of the text
  std::string value;
};
std::optional<AuxCommandMatch> ScanAuxCommand(std::string_view text);

// At most this many auxiliary options are kept of a node; a longer text than this is no command.
inline constexpr std::size_t kMaxAuxOptions = 64;
inline constexpr std::size_t kMaxAuxCommandLength = 1024;
// Rebuilds the table from the node's texts; answers how many texts were passed over (too long, no match,
// or past the limit).
std::size_t ParseAuxCommands(const std::vector<std::string>& texts, AuxCommandMap& table);

// At most this many presets of one answer are merged.
inline constexpr std::size_t kMaxCameraPresets = 1000;
// Folds one camera preset into the list: the entry waiting for a token under its name takes it, else the
// number waiting for a preset (consumed), else the first free number after an entry, else the one after
// the largest. A list whose numbers leave no room takes no more; answers false then.
bool MergeCameraPreset(PresetMap& presets, const std::string& name, const std::string& token, int32_t& pending);
// A camera preset list as an answer gives it (a name or a token may be missing) folded into the list:
// tokens cleared, each preset merged, entries left without a token removed. Answers how many presets of
// the answer were left out past the limit.
std::size_t MergeCameraPresets(PresetMap& presets,
                               const std::vector<std::pair<const std::string*, const std::string*>>& answer);

}  // namespace tessera::context
