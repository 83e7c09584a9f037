/*
 * Searches for '=' and looks both ways from it: back over white space for the attribute name,
 * forward for a quoted value. It does no XML parsing, so text that is not well formed is copied
 * through rather than rejected.
 */
#include "secrets.h"

#include <algorithm>
#include <cctype>

namespace tessera::standin {

namespace {

constexpr std::string_view kSuffix = "password";
constexpr std::string_view kMask = "***";

bool EndsWithPassword(std::string_view name) {
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  // Only the document's side is lowered, so kSuffix has to stay in lower case.
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
}

}  // namespace

std::string MaskPasswords(std::string_view document) {
  std::string out;
  out.reserve(document.size());
  std::size_t i = 0;
  while (i < document.size()) {
    const std::size_t equals = document.find('=', i);
    if (equals == std::string_view::npos) break;
    // The attribute name ends where the '=' is, white space aside.
    std::size_t nameEnd = equals;
    while (nameEnd > i && std::isspace(static_cast<unsigned char>(document[nameEnd - 1]))) --nameEnd;
    std::size_t nameStart = nameEnd;
    while (nameStart > i && IsNameChar(document[nameStart - 1])) --nameStart;
    std::size_t quote = equals + 1;
    while (quote < document.size() && std::isspace(static_cast<unsigned char>(document[quote]))) ++quote;
    const bool quoted = quote < document.size() && (document[quote] == '"' || document[quote] == '\'');
    const std::size_t close = quoted ? document.find(document[quote], quote + 1) : std::string_view::npos;
    if (!quoted || close == std::string_view::npos ||
        !EndsWithPassword(document.substr(nameStart, nameEnd - nameStart))) {
      // Copies only through the '=', so the search goes on inside the value that follows.
      out.append(document.substr(i, equals + 1 - i));
      i = equals + 1;
      continue;
    }
    // For userPassword="abc" this copies through the opening quote; *** and the matching closing
    // quote follow. The scan then resumes after that quote, so an '=' inside the value is not
    // taken for another attribute.
    out.append(document.substr(i, quote + 1 - i));
    if (close > quote + 1) out.append(kMask);
    out.push_back(document[close]);
    i = close + 1;
  }
  out.append(document.substr(std::min(i, document.size())));
  return out;
}

}  // namespace tessera::standin
