// PLAY answer headers: the Range start and the RTP-Info entries, read from any text, with the first
// line as the control URL. Neither parser reads outside the text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp/play_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view control = text.substr(0, newline);
  const std::string_view header = newline == std::string_view::npos ? text : text.substr(newline + 1);
  tessera::rtsp::ParseNptStart(header);
  tessera::rtsp::RtpInfoTimeFor(header, control, false);
  tessera::rtsp::RtpInfoTimeFor(header, control, true);
  return 0;
}
