#pragma once
// Replaces a file so that a crash or power loss at any moment leaves either the old or the new content:
// the text goes to a side file (the name with ".pending" appended), is synced to disk, and only then
// renamed over the target. The target itself is never truncated or rewritten.

#include <functional>
#include <string>
#include <string_view>

namespace tessera::util {

inline constexpr std::string_view kPendingSuffix = ".pending";

// Receives the text of each failure of a crash-safe load or save.
using XmlFileLog = std::function<void(const std::string&)>;

std::string PendingName(std::string_view fileName);

// Writes the text safely over the file. Answers the empty text on success, else the message of the first
// failure ("create error 13 - Permission denied"). A failure before the rename removes the side file; a
// failed rename leaves it complete and synced, for the next load to take.
std::string WriteFileSafely(const std::string& fileName, std::string_view text);

// Renames the side file over the file; the empty text or the failure's message.
std::string MovePendingIntoPlace(const std::string& fileName);

}  // namespace tessera::util
