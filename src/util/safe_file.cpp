#include "util/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessera::util {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the process's umask

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + std::to_string(error) + " - " + std::strerror(error);
}

}  // namespace

std::string PendingName(std::string_view fileName) { return std::string(fileName) + std::string(kPendingSuffix); }

std::string WriteFileSafely(const std::string& fileName, std::string_view text) {
  const std::string pending = PendingName(fileName);
  const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return ErrnoText("create error ", errno);

  std::string message;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message = ErrnoText("write error ", errno);
      break;
    }
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A side file that may not be on disk must never replace the target.
  if (::fsync(fd) != 0 && message.empty()) message = ErrnoText("sync error ", errno);
  if (::close(fd) != 0 && message.empty()) message = ErrnoText("close error ", errno);
  if (message.empty() && written != text.size()) {
    message = "only wrote " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes";
  }
  if (!message.empty()) {
    ::unlink(pending.c_str());
    return message;
  }
  // A side file that vanished before the rename (ENOENT) means the target was not replaced: a failure too.
  return MovePendingIntoPlace(fileName);
}

std::string MovePendingIntoPlace(const std::string& fileName) {
  if (std::rename(PendingName(fileName).c_str(), fileName.c_str()) == 0) return {};
  return ErrnoText("Failed to rename .xml.pending to .xml file ", errno);
}

}  // namespace tessera::util
