#pragma once
// Well-formed UTF-8 (RFC 3629). The documents the plug-in writes declare no encoding, so the XML parser
// reads them back as UTF-8; a stray byte such as a Latin-1 letter copied from a host document into an
// attribute makes the parser swallow the closing quote, and the saved configuration no longer loads.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessera::util {

// The offset of the first byte that does not belong to a well-formed sequence (no overlong forms, no
// surrogates, nothing above U+10FFFF), or nothing when the whole text is well-formed.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

}  // namespace tessera::util
