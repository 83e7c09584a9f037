#pragma once
// The status line that opens a response head of the tunnel's HTTP transfers. A camera may answer the
// GET with an RTSP status line instead of an HTTP one, so both protocol names are read.

#include <cstdint>
#include <span>
#include <string>

namespace ipcam {

struct ResponseStatus {
  enum Protocol : std::uint32_t { kHttp = 0, kRtsp = 1 };
  enum Version : std::uint32_t { kVersion10 = 0, kVersion11 = 1 };

  std::uint32_t protocol = kHttp;
  std::uint32_t version = kVersion10;
  std::uint16_t code = 0;  // 0 when the line is no status line
  std::string reason;

  // "NAME/VERSION CODE REASON\r\n"; without the line end or without two blanks every field keeps its
  // default. The code is cut to 16 bits.
  static ResponseStatus Parse(std::span<const char> line);
};

}  // namespace ipcam
