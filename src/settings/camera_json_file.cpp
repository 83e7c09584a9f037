#include "settings/camera_json_file.h"

#include <fstream>

namespace tessera::settings {

std::optional<std::string> ReadConfigFileText(const std::string& path, std::string& error, std::size_t limit) {
  error.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;

  // Read straight into the text, a chunk at a time, so that a file growing past the limit (or a device
  // that never ends) costs no more than the limit.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string text;
  for (;;) {
    const std::size_t used = text.size();
    text.resize(used + kChunk);
    file.read(text.data() + used, static_cast<std::streamsize>(kChunk));
    text.resize(used + static_cast<std::size_t>(file.gcount()));
    if (text.size() > limit) {
      error = "onvif config file is larger than " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    if (!file) break;
  }
  // A directory opens but cannot be read.
  if (file.bad()) {
    error = "onvif config file could not be read";
    return std::nullopt;
  }
  return text;
}

}  // namespace tessera::settings
