#include "media/rtsp_session_state.h"

#include <array>
#include <utility>

#include <strings.h>

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

RtspKeepAliveMode ParseKeepAliveMode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::string_view word = text.substr(begin, end - begin);
  static constexpr std::array<std::pair<std::string_view, RtspKeepAliveMode>, 5> kWords{{
      {"GET_PARAMETER", RtspKeepAliveMode::GetParameter},
      {"SET_PARAMETER", RtspKeepAliveMode::SetParameter},
      {"OPTIONS", RtspKeepAliveMode::Options},
      {"None", RtspKeepAliveMode::None},
      {"Auto", RtspKeepAliveMode::Auto},
  }};
  for (const auto& [name, mode] : kWords) {
    if (EqualsIgnoringCase(word, name)) return mode;
  }
  return RtspKeepAliveMode::Unrecognised;
}

bool IsInformationalRtspCode(int code) { return code >= kRtspNoticeFirst && code <= kRtspNoticeLast; }

bool IsRtspErrorCode(int code) { return code != 0 && !IsInformationalRtspCode(code); }

void RtspLastError::Set(int newCode, std::string_view context, std::string_view detail) {
  text.assign(context);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  } else {
    text += " error code ";
    text += std::to_string(newCode);
  }
  code = newCode;
}
