#include "media/tunnel_status_line.h"

#include <string_view>

namespace ipcam {

ResponseStatus ResponseStatus::Parse(std::span<const char> line) {
  ResponseStatus status;
  const std::string_view text(line.data(), line.size());
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return status;
  const std::string_view head = text.substr(0, end);
  const std::size_t first = head.find(' ');
  if (first == std::string_view::npos) return status;
  const std::size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos) return status;

  const std::string_view token = head.substr(0, first);
  std::string_view name = "HTTP";
  std::string_view version = "1.0";
  if (const std::size_t slash = token.find('/'); slash != std::string_view::npos) {
    name = token.substr(0, slash);
    version = token.substr(slash + 1);
  }
  status.protocol = name == "RTSP" ? kRtsp : kHttp;
  status.version = version == "1.1" ? kVersion11 : kVersion10;

  std::uint32_t code = 0;
  for (const char c : head.substr(first + 1, second - first - 1)) {
    if (c < '0' || c > '9') break;
    code = (code * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
  }
  status.code = static_cast<std::uint16_t>(code);
  status.reason = std::string(head.substr(second + 1));
  return status;
}

}  // namespace ipcam
