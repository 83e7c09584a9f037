/*
 * Turns the bytes gathered on a connection into one HTTP request, and builds the bytes of an
 * answer. ParseHttpRequest keeps nothing between calls: it starts again from the first byte, so
 * the caller passes everything unconsumed and drops `consumed` bytes after kComplete. It checks
 * the size of the head, the request line and the header lines, and only then the headers that set
 * the body's length. A refusal can leave the request partly filled, so it counts only with
 * kComplete.
 */
#include "http_message.h"

#include <charconv>

#include "util/strings.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Splits at the first two spaces: in "GET /a HTTP/1.1" they stand at 3 and 6, so the target is the
// 6 - 3 - 1 = 2 characters between them. A third space ends up in the version, which then matches
// neither known one.
bool ParseRequestLine(std::string_view line, HttpRequest& request) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  for (const char c : request.method)
    if (!IsTokenChar(c)) return false;
  return request.version == "HTTP/1.1" || request.version == "HTTP/1.0";
}

bool ParseHeaderLine(std::string_view line, HttpRequest& request) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  // A space is no token character, so a name with a space before the colon is refused, and so is a
  // folded line that begins with one.
  for (const char c : name)
    if (!IsTokenChar(c)) return false;
  request.headers.emplace_back(std::string(name), util::Trim(line.substr(colon + 1)));
  return true;
}

}  // namespace

// The view points into `headers`, so it must not outlive the request or a change to that list.
std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (util::EqualsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

bool HttpRequest::WantsClose() const {
  const auto connection = Header("Connection");
  if (connection && util::EqualsIgnoreCase(*connection, "close")) return true;
  if (version == "HTTP/1.0") return !(connection && util::EqualsIgnoreCase(*connection, "keep-alive"));
  return false;
}

HttpParseResult ParseHttpRequest(std::span<const char> bytes) {
  HttpParseResult result;
  const std::string_view text(bytes.data(), bytes.size());
  const std::size_t headerEnd = text.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) {
    if (text.size() > kMaxHeaderBytes) result.status = HttpParseStatus::kTooLarge;
    return result;
  }
  if (headerEnd > kMaxHeaderBytes) {
    result.status = HttpParseStatus::kTooLarge;
    return result;
  }

  HttpRequest& request = result.request;
  std::string_view head = text.substr(0, headerEnd);
  std::size_t lineEnd = head.find(kLineEnd);
  if (!ParseRequestLine(head.substr(0, lineEnd), request)) {
    result.status = HttpParseStatus::kBadRequest;
    return result;
  }
  // `head` ends before the blank line, so the last header line has no line end after it: find
  // gives npos, which takes the rest of the text and ends the loop. A request without headers
  // never enters it.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + kLineEnd.size());
    lineEnd = head.find(kLineEnd);
    if (!ParseHeaderLine(head.substr(0, lineEnd), request)) {
      result.status = HttpParseStatus::kBadRequest;
      return result;
    }
  }

  std::size_t bodyLength = 0;
  // Checked before Content-Length, so a request that carries both is refused rather than framed by
  // the length.
  if (request.Header("Transfer-Encoding")) {
    result.status = HttpParseStatus::kNoLength;
    return result;
  }
  if (const auto length = request.Header("Content-Length")) {
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
    // The whole value has to be digits that fit: "12x" stops short of the end, while "", "-1" and
    // a number too big for size_t give an error.
    if (error != std::errc() || end != length->data() + length->size()) {
      result.status = HttpParseStatus::kBadRequest;
      return result;
    }
  } else if (request.method == "POST") {
    result.status = HttpParseStatus::kNoLength;
    return result;
  }
  if (bodyLength > kMaxBodyBytes) {
    result.status = HttpParseStatus::kTooLarge;
    return result;
  }

  const std::size_t bodyStart = headerEnd + kHeaderEnd.size();
  // The subtraction can't wrap, because the blank line was found within `text`. With headerEnd 100
  // and a length of 50, the body starts at 104 and 154 bytes are consumed once they are there.
  if (text.size() - bodyStart < bodyLength) {
    const auto expect = request.Header("Expect");
    result.expectsContinue = expect && util::EqualsIgnoreCase(*expect, "100-continue");
    return result;
  }
  request.body = std::string(text.substr(bodyStart, bodyLength));
  result.consumed = bodyStart + bodyLength;
  result.status = HttpParseStatus::kComplete;
  return result;
}

std::string_view HttpReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string BuildHttpResponse(int status, std::string_view contentType, std::string_view body,
                              const std::vector<std::string>& extraHeaders, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(HttpReason(status)) + "\r\n";
  out += "Server: tessera-camera\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  // Written for an empty body too, since on a connection that stays open the client finds the end
  // of the answer by this length.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& line : extraHeaders) out += line + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace tessera::camera
