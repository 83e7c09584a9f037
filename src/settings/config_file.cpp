#include "settings/config_file.h"

#include <fstream>

namespace tessera::settings {

std::optional<std::string> ReadConfigFileText(const std::string& path, std::string& error, std::size_t limit) {
  error.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;

  constexpr std::size_t kChunk = 64 * 1024;
  std::string text;
  char chunk[kChunk];
  while (file.read(chunk, kChunk) || file.gcount() > 0) {
    const auto count = static_cast<std::size_t>(file.gcount());
    if (text.size() + count > limit) {
      error = "onvif config file is larger than " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    text.append(chunk, count);
  }
  // A directory opens but cannot be read.
  if (file.bad()) {
    error = "onvif config file could not be read";
    return std::nullopt;
  }
  return text;
}

}  // namespace tessera::settings
