#pragma once
// How deeply the elements of an XML text nest, found without building a document. The XML parser recurses
// once for every level, so a document of some tens of thousands of nested elements would exhaust the stack
// of the thread that parses it, which is the host's; such a text is refused before it is parsed.

#include <cstddef>
#include <string_view>

namespace tessera::util {

// The deepest nesting of elements in the text, counted until it passes the limit (it then answers
// limit + 1). It reads the text as the parser does: comments, CDATA sections, declarations and other
// markup hold no elements, and quoted attribute values hide what they hold. An end tag counts only when
// it closes the element open at that point, so malformed text can raise the count but never hide a level.
std::size_t XmlNestingDepth(std::string_view text, std::size_t limit);

}  // namespace tessera::util
