#pragma once
// Shared pieces of the camera settings tests: a log recorder and small JSON catalogues.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/camera_config.h"

namespace tessera::settings::testing {

class LogRecorder {
 public:
  ConfigLog Function() {
    return [this](host::LogLevel level, const char* text) { lines.emplace_back(level, text); };
  }
  bool Has(int level, std::string_view text) const {
    for (const auto& [l, t] : lines) {
      if (l == level && t == text) return true;
    }
    return false;
  }

  std::vector<std::pair<int, std::string>> lines;
};

// A file whose section "cams" holds the globals (omitted when empty) and the items.
inline std::string Catalogue(std::string_view globals, std::string_view items) {
  std::string text = R"({"owner": "cams", "cams": {)";
  if (!globals.empty()) text += "\"globals\": " + std::string(globals) + ", ";
  return text + "\"items\": [" + std::string(items) + "]}}";
}

// One item for manufacturer "Maker" and every model, with the options object given (omitted when empty)
// and any further members.
inline std::string MakerItem(std::string_view options, std::string_view members = {}) {
  std::string item = R"({"manufacturer": "Maker")";
  if (!options.empty()) item += ", \"options\": " + std::string(options);
  if (!members.empty()) item += ", " + std::string(members);
  return item + "}";
}

}  // namespace tessera::settings::testing
