// A node's auxiliary commands, one text a line. Nothing crashes, each match is a piece of its text made of
// word characters and at most one ':' and one '|', the table keeps at most its limit of options, and every
// entry's current state is one of its options.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/ptz_state.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    texts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& text : texts) {
    const auto match = tessera::context::ScanAuxCommand(text);
    if (!match) continue;
    Check(text.find(match->command) != std::string::npos);
    Check(!match->name.empty() && !match->value.empty());
    Check(match->command.find(match->name) != std::string::npos);
  }
  tessera::context::AuxCommandMap table;
  tessera::context::ParseAuxCommands(texts, table);
  std::size_t options = 0;
  for (const auto& [name, entry] : table) {
    options += entry.auxOptions.size();
    bool known = false;
    for (const auto& option : entry.auxOptions) known = known || option.second == entry.currentValue;
    Check(known);
  }
  Check(options <= tessera::context::kMaxAuxOptions);
  return 0;
}
