#pragma once
// Case-insensitive comparison, trimming and a tolerant decimal conversion for texts from cameras and
// configuration files.

#include <string>
#include <string_view>

namespace tessera::util {

// The characters Trim removes: space, LF, CR, TAB, FF and VT.
inline constexpr std::string_view kWhitespace = " \n\r\t\f\v";

// Equal lengths and equal characters after ASCII lower-casing.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// The text read as a decimal int: leading whitespace and a sign accepted, reading stops at the first
// character that is not a digit. The default when the text is null, holds no number or the number does
// not fit in 32 bits. Never throws.
int StrToInt(const char* text, int fallback);

}  // namespace tessera::util
