// A preset list and a camera's answer, from bytes: the list's entries as (number, name, token present),
// then the answer's presets as names. Nothing crashes, the merged list keeps at most the answer's limit of
// new entries, every entry left has a token, and no two entries share a token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "context/ptz_state.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::context::PresetMap presets;
  std::size_t at = 0;
  // Entries of six bytes: a 32-bit number, a name byte and a token byte (0: none).
  const std::size_t listed = size > 0 ? std::min<std::size_t>(data[at++] % 32, (size - 1) / 6) : 0;
  for (std::size_t i = 0; i < listed; ++i, at += 6) {
    int32_t number = 0;
    std::memcpy(&number, data + at, sizeof number);
    const std::string name(1, static_cast<char>('A' + data[at + 4] % 8));
    presets[number] = {name, data[at + 5] == 0 ? std::string() : "t" + std::to_string(data[at + 5])};
  }
  std::vector<std::string> names;
  std::vector<std::string> tokens;
  for (; at < size; ++at) {
    names.emplace_back(1, static_cast<char>('A' + data[at] % 8));
    tokens.push_back("c" + std::to_string(at));
  }
  std::vector<std::pair<const std::string*, const std::string*>> answer;
  for (std::size_t i = 0; i < names.size(); ++i) answer.emplace_back(&names[i], i % 7 == 6 ? nullptr : &tokens[i]);
  tessera::context::MergeCameraPresets(presets, answer);
  std::set<std::string> seen;
  for (const auto& [number, preset] : presets) {
    Check(!preset.token.empty());
    Check(seen.insert(preset.token).second);
  }
  Check(presets.size() <= tessera::context::kMaxCameraPresets);
  return 0;
}
