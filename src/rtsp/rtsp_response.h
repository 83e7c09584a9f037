#pragma once
// RTSP 1.0 responses as they arrive on the connection: the status line, the header lines and a body of
// Content-Length bytes. The parser reads a prefix of the received bytes and tells whether a whole
// response is there, more bytes are needed, or the bytes are not a response at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::rtsp {

// Limits on what a camera may make us hold for one response.
inline constexpr std::size_t kMaxResponseHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxResponseHeaders = 64;
inline constexpr std::size_t kMaxResponseBodyBytes = 1024 * 1024;

struct HeaderField {
  std::string name;
  std::string value;  // leading and trailing blanks removed
};

struct RtspResponse {
  int status = 0;
  std::string reason;
  std::optional<uint32_t> cseq;  // absent when the camera sent none or an unreadable one
  std::vector<HeaderField> headers;
  std::string body;

  // The value of the first header of that name (compared ignoring case), or null.
  const std::string* Find(std::string_view name) const;
  // Every value of headers of that name, in order (WWW-Authenticate may come more than once).
  std::vector<std::string_view> FindAll(std::string_view name) const;
};

enum class ParseStatus {
  kComplete,
  kIncomplete,  // a prefix of a response; read more
  kInvalid,     // not a response, or past a limit
};

struct ResponseParse {
  ParseStatus status = ParseStatus::kIncomplete;
  std::size_t consumed = 0;  // bytes of the whole response when complete
  RtspResponse response;
};

// Lines may end in CR LF or, as some cameras send them, in LF alone. Header lines without a colon are
// skipped; a line that begins with a blank continues the previous header.
ResponseParse ParseRtspResponse(std::span<const uint8_t> bytes);

// True when the bytes could begin a response ("RTSP/" or a prefix of it).
bool LooksLikeResponse(std::span<const uint8_t> bytes);

}  // namespace tessera::rtsp
