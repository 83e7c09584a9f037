#pragma once
// The per-camera JSON file: its default name and the bounded read of its text. The file is only read,
// never written, and is not held open between loads.

#include <cstddef>
#include <optional>
#include <string>

namespace tessera::settings {

// In the working directory of the host process.
inline constexpr const char* kDefaultConfigFileName = "tessera.json";

// A catalogue of some hundred camera entries takes well under a megabyte; a larger file is refused
// rather than parsed on the loop's thread.
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// The whole text of the file at path, or nothing when it cannot be opened or read, or is larger than
// the limit; error then says why, empty when the file simply could not be opened.
std::optional<std::string> ReadConfigFileText(const std::string& path, std::string& error,
                                              std::size_t limit = kMaxConfigFileBytes);

}  // namespace tessera::settings
