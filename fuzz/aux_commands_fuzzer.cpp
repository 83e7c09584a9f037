// A node's auxiliary commands, one text a line. Nothing crashes, each match is a piece of its text made of
// word characters and at most one ':' and one '|', a short text matches as the three ECMAScript patterns
// the scanner stands for would match it, the table keeps at most its limit of options, and every entry's
// current state is one of its options.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "context/ptz_state.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// What the patterns "ns:Name|Value", "ns:Name" and "Name" find, the first that finds anything. The regular
// expressions recurse per character, so only short texts are given to them.
std::optional<tessera::context::AuxCommandMatch> ByPatterns(const std::string& text) {
  static const std::regex withValue(R"((\w+)\:(\w+)\|(\w+))");
  static const std::regex named(R"((\w+)\:(\w+))");
  static const std::regex word(R"((\w+))");
  std::smatch m;
  if (std::regex_search(text, m, withValue)) return tessera::context::AuxCommandMatch{m[2], m[0], m[3]};
  if (std::regex_search(text, m, named)) return tessera::context::AuxCommandMatch{m[2], m[0], m[2]};
  if (std::regex_search(text, m, word)) return tessera::context::AuxCommandMatch{m[1], m[0], m[1]};
  return std::nullopt;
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
    if (text.size() <= 256) {
      const auto expected = ByPatterns(text);
      Check(match.has_value() == expected.has_value());
      if (match) {
        Check(match->name == expected->name && match->command == expected->command && match->value == expected->value);
      }
    }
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
