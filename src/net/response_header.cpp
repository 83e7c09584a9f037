/*
 * Splits raw header lines through string views and copies only the name and value of an accepted
 * field; malformed input gives an empty optional, not an exception.
 */
#include "net/response_header.h"

namespace ipcam {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kProtocol = "HTTP/";
constexpr int kStatusDigits = 3;
}  // namespace

std::optional<HttpHeaderField> ParseResponseHeaderLine(std::string_view line) {
  if (line.find(kProtocol) != std::string_view::npos) return std::nullopt;
  if (line.starts_with(kLineEnd)) return std::nullopt;
  const auto separator = line.find(kSeparator);
  const auto end = line.find(kLineEnd);
  if (separator == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  // In "Server: abc" with its CR LF the separator is at 6, the value starts at 8 and the line end
  // is at 11, so three characters are taken.
  const auto valueStart = separator + kSeparator.size();
  // A CR LF before the separator leaves no value; such a line is not a field.
  if (end < valueStart) return std::nullopt;
  return HttpHeaderField(std::string(line.substr(0, separator)),
                         std::string(line.substr(valueStart, end - valueStart)));
}

std::optional<int> ParseStatusLine(std::string_view line) {
  if (!line.starts_with(kProtocol)) return std::nullopt;
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto digits = line.substr(space + 1);
  if (digits.size() < kStatusDigits) return std::nullopt;
  int status = 0;
  for (int i = 0; i < kStatusDigits; ++i) {
    const char c = digits[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  // A fourth digit or a letter here rejects the line, as in "HTTP/1.1 2000", while a line that
  // ends right after the three digits passes.
  if (digits.size() > kStatusDigits) {
    const char next = digits[kStatusDigits];
    if (next != ' ' && next != '\r' && next != '\n') return std::nullopt;
  }
  return status;
}

}  // namespace ipcam
