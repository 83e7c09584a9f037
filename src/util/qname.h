#pragma once
// Local parts of XML qualified names ("tt:Motion" -> "Motion"). Cameras choose their own namespace
// prefixes, so names are compared by local part.

#include <string_view>

namespace tessera::util {

// The text after the first ':' (the whole text when there is none); empty for a null name.
std::string_view QNameLocalPart(const char* name);
std::string_view QNameLocalPart(std::string_view name);

// Compares the local parts of two qualified names, ignoring ASCII case.
bool QNameEqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tessera::util
