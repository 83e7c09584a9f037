#pragma once
// The checks an XML text passes before the XML parser sees it. The parser recurses once for every level of
// nesting, so a very deep text would exhaust the stack of the host's thread; and what is copied from one
// document into another must read back, while the documents the plug-in writes are read as UTF-8 (a stray
// byte can make the parser read past the end of its buffer).

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera::util {

// Host documents and the saved configuration nest about ten levels deep.
inline constexpr std::size_t kMaxXmlDepth = 256;

// Why the text must not be parsed, or the empty text when it may be.
std::string XmlTextRefusal(std::string_view text, std::size_t maxDepth = kMaxXmlDepth);

// The text with every '&' that begins no entity or character reference written as "&amp;". The parser
// drops such an ampersand, and a host that writes device options joined by a bare '&' means the
// character itself.
std::string EscapeBareAmpersands(std::string_view text);

}  // namespace tessera::util
