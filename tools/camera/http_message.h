#pragma once
// HTTP/1.1 requests as the camera reads them off a connection, and the answers it writes back. The parser
// sees only bytes: the server hands it what has arrived so far and learns how much one request took.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera::camera {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

using HttpHeader = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared ignoring case.
  std::optional<std::string_view> Header(std::string_view name) const;
  // The client asked to close the connection after this answer (HTTP/1.0 unless it asked to keep it).
  bool WantsClose() const;
};

enum class HttpParseStatus {
  kIncomplete,    // more bytes are needed
  kComplete,      // `request` holds one request of `consumed` bytes
  kBadRequest,    // answer 400 and close
  kTooLarge,      // answer 413 and close
  kNoLength,      // a body without Content-Length (chunked included): answer 411 and close
};

struct HttpParseResult {
  HttpParseStatus status = HttpParseStatus::kIncomplete;
  HttpRequest request;
  std::size_t consumed = 0;
  // The header is complete, the body is not, and the client waits for "100 Continue" before sending it.
  bool expectsContinue = false;
};

HttpParseResult ParseHttpRequest(std::span<const char> bytes);

// A whole answer: status line, Content-Type and Content-Length, the extra header lines (without CR LF),
// "Connection: close" when asked, then the body.
std::string BuildHttpResponse(int status, std::string_view contentType, std::string_view body,
                              const std::vector<std::string>& extraHeaders, bool close);

std::string_view HttpReason(int status);

}  // namespace tessera::camera
