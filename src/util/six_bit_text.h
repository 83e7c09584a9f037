#pragma once
// A printable text codec: every 3 bytes become 4 characters, each a 6-bit value plus 32 (space), so the
// text holds only the characters from space to '_'. The host's cell masks travel in this form.

#include <cstddef>
#include <cstdint>

namespace tessera::util {

// Writes whole groups of 4 characters (not terminated) while they fit; answers the characters written.
// Missing bytes of the last group count as 0.
std::size_t SixBitTextEncode(const uint8_t* source, std::size_t length, char* destination, std::size_t size);

// Each complete group of 4 characters gives 3 bytes; a trailing incomplete group is ignored. Answers the
// smaller of 3 bytes per group and the destination size; nothing beyond the size is written.
std::size_t SixBitTextDecode(const char* text, std::size_t length, uint8_t* destination, std::size_t size);

}  // namespace tessera::util
