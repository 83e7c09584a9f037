/*
 * Compares, trims and converts text without consulting the locale. The trimming functions return
 * copies, so their results do not depend on the caller's buffer, and text that is all whitespace
 * becomes empty.
 */
#include "util/strings.h"

#include <cstdint>
#include <limits>

namespace tessera::util {
namespace {

// Bytes outside 'A' to 'Z' pass unchanged, so accented letters match only when their bytes are
// identical.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The blanks that a standard decimal conversion skips before the number.
bool IsLeadingSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string TrimLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
  const std::size_t last = text.find_last_not_of(kWhitespace);
  if (last == std::string_view::npos) return {};
  return std::string(text.substr(0, last + 1));
}

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhitespace);
  return std::string(text.substr(first, last - first + 1));
}

int StrToInt(const char* text, int fallback) {
  if (text == nullptr) return fallback;
  const char* p = text;
  while (IsLeadingSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A sign must be followed directly by a digit: "-5" gives -5, but "- 5" gives the fallback.
  if (*p < '0' || *p > '9') return fallback;
  // Accumulate the magnitude; one past INT_MAX is allowed for INT_MIN.
  const int64_t limit = int64_t{std::numeric_limits<int>::max()} + (negative ? 1 : 0);
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Checked after each digit, so the magnitude stays far below the 64-bit range however long the
    // number is. "2147483648" gives the fallback, while "-2147483648" is accepted.
    if (magnitude > limit) return fallback;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace tessera::util
