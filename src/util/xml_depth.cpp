#include "util/xml_depth.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tessera::util {
namespace {

constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCommentEnd = "-->";
constexpr std::string_view kCdataStart = "<![CDATA[";
constexpr std::string_view kCdataEnd = "]]>";
constexpr std::string_view kDeclarationStart = "<?xml";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser takes every byte above ASCII as a letter.
bool IsNameStart(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x7f || std::isalpha(byte) || c == '_';
}

bool IsNameChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x7f || std::isalnum(byte) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// The end of the markup that starts at `from`: just past its first '>', or past the text.
std::size_t PastFirstClose(std::string_view text, std::size_t from) {
  const std::size_t close = text.find('>', from);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// Reads a tag's attributes from `from` up to its '>'. A quote opens a value only after '=', as the parser
// reads values. Answers the position past the '>' (or past the text) and whether "/>" ended the tag.
std::size_t PastTag(std::string_view text, std::size_t from, bool& selfClosing) {
  selfClosing = false;
  char previous = '\0';  // the last character that is not blank
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '"' || c == '\'') && previous == '=') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return text.size();
      i = close;
      previous = c;
      continue;
    }
    if (c == '>') {
      selfClosing = i > from && text[i - 1] == '/';
      return i + 1;
    }
    if (!IsBlank(c)) previous = c;
  }
  return text.size();
}

}  // namespace

std::size_t XmlNestingDepth(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> open;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with(kCommentStart)) {
      const std::size_t end = text.find(kCommentEnd, lt + kCommentStart.size());
      if (end == std::string_view::npos) break;
      i = end + kCommentEnd.size();
    } else if (rest.starts_with(kCdataStart)) {
      const std::size_t end = text.find(kCdataEnd, lt + kCdataStart.size());
      if (end == std::string_view::npos) break;
      i = end + kCdataEnd.size();
    } else if (StartsWithIgnoringCase(rest, kDeclarationStart)) {
      bool ignored = false;
      i = PastTag(text, lt + kDeclarationStart.size(), ignored);
    } else if (rest.size() > 1 && rest[1] == '/') {
      std::size_t end = lt + 2;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      const std::string_view name = text.substr(lt + 2, end - lt - 2);
      while (end < text.size() && IsBlank(text[end])) ++end;
      if (end < text.size() && text[end] == '>' && !open.empty() && open.back() == name) open.pop_back();
      i = PastFirstClose(text, lt + 2);
    } else if (rest.size() > 1 && IsNameStart(rest[1])) {
      std::size_t end = lt + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      const std::string_view name = text.substr(lt + 1, end - lt - 1);
      bool selfClosing = false;
      i = PastTag(text, end, selfClosing);
      deepest = std::max(deepest, open.size() + 1);
      if (deepest > limit) return limit + 1;
      if (!selfClosing) open.push_back(name);
    } else {
      // Declarations such as DOCTYPE, other processing instructions and stray '<': up to the first '>'.
      i = PastFirstClose(text, lt + 1);
    }
  }
  return deepest;
}

}  // namespace tessera::util
