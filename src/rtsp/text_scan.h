#pragma once
// Small hand-written scanners shared by the RTSP and SDP parsers. They read only inside the view they
// are given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::rtsp {

// The view without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view text);

// The whole text as an unsigned decimal that fits `limit`; nothing for any other character or overflow.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t limit = UINT32_MAX);

// The whole text as hexadecimal digits that fit 32 bits.
std::optional<uint32_t> ParseHex32(std::string_view text);

// Splits at the first `separator`: the part before it and, through `rest`, the part after it (empty when
// the separator is absent).
std::string_view SplitFirst(std::string_view text, char separator, std::string_view& rest);

std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);

// True when the text holds a CR, LF or NUL, which would end or break a header line.
bool HasLineBreak(std::string_view text);

}  // namespace tessera::rtsp
