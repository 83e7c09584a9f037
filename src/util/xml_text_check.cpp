#include "util/xml_text_check.h"

#include "util/utf8.h"
#include "util/xml_depth.h"

#include <utility>

namespace tessera::util {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text at `at` (an '&') begins a reference the parser reads: one of the five entities or a
// decimal or hexadecimal character reference, each closed by ';'.
bool BeginsReference(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at + 1);
  for (std::string_view entity : {"amp;", "lt;", "gt;", "quot;", "apos;"})
    if (rest.starts_with(entity)) return true;
  if (!rest.starts_with('#')) return false;
  const bool hex = rest.size() > 1 && rest[1] == 'x';
  std::size_t i = hex ? 2 : 1;
  const std::size_t first = i;
  while (i < rest.size() && (hex ? IsHexDigit(rest[i]) : IsDigit(rest[i]))) ++i;
  return i > first && i < rest.size() && rest[i] == ';';
}

}  // namespace

std::string XmlTextRefusal(std::string_view text, std::size_t maxDepth) {
  if (XmlNestingDepth(text, maxDepth) > maxDepth) {
    return "Elements nested deeper than " + std::to_string(maxDepth) + " levels";
  }
  if (const auto invalid = FirstInvalidUtf8(text)) return "Not UTF-8 at byte " + std::to_string(*invalid);
  return {};
}

std::string EscapeBareAmpersands(std::string_view text) {
  // Comments and CDATA sections hold no references: they are copied as they stand.
  constexpr std::pair<std::string_view, std::string_view> kVerbatim[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool copied = false;
    for (const auto& [open, close] : kVerbatim) {
      if (!text.substr(i).starts_with(open)) continue;
      const std::size_t end = text.find(close, i + open.size());
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + close.size();
      out.append(text.substr(i, stop - i));
      i = stop;
      copied = true;
      break;
    }
    if (copied) continue;
    out += text[i];
    if (text[i] == '&' && !BeginsReference(text, i)) out += "amp;";
    ++i;
  }
  return out;
}

}  // namespace tessera::util
