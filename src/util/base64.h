#pragma once
// Base64 with the standard alphabet over caller-supplied buffers, and its string forms. Every buffer
// function checks the size it needs before it writes; none writes past the size it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::util {

enum Base64Error : int {
  kBase64Ok = 0,
  kBase64BufferTooSmall = 1,
  kBase64Incomplete = 2,
  kBase64InvalidData = 3,
};

// Encoder flags (the low four bits choose the line breaks) and decoder strictness flags.
enum Base64Flags : uint32_t {
  kBase64LineLengthGiven = 0,  // CR LF every lineLength characters; a negative length means 64
  kBase64NoLineBreaks = 1,     // as any value other than 0, 2 and 3
  kBase64Lines64 = 2,
  kBase64Lines76 = 3,
  kBase64LineModeMask = 15,
  // Characters outside the alphabet are invalid data; CR and LF are always skipped, and the blanks
  // (space, TAB, VT, backspace) unless kBase64RejectBlanks is set too.
  kBase64RejectUnknown = 0x100,
  kBase64RejectBlanks = 0x200,  // space, TAB, VT and backspace are invalid data
};

// With a null destination: the size the encoding needs. Too small a destination: 0, nothing written.
// Otherwise the encoding (no line breaks, not zero-terminated) and its size.
std::size_t Base64Encode(const void* source, std::size_t length, char* destination, std::size_t size);
std::size_t Base64EncodeWithFlags(const void* source, std::size_t length, char* destination, std::size_t size,
                                  uint32_t flags, int lineLength, int* error);

// With a null destination: ceil(length / 4) * 3. Too small a destination for that: 0. Otherwise the
// number of bytes decoded. Decoding ends after the first group padded with '='; an incomplete last group
// is dropped; without strictness flags, characters outside the alphabet are skipped.
std::size_t Base64Decode(const char* text, std::size_t length, void* destination, std::size_t size);
std::size_t Base64DecodeWithFlags(const char* text, std::size_t length, void* destination, std::size_t size,
                                  uint32_t flags, std::size_t* errorPosition, int* error);

std::string Base64EncodeToString(const void* data, std::size_t length);
std::string Base64EncodeToString(std::string_view data);
std::string Base64DecodeToString(const char* text, std::size_t length);
std::string Base64DecodeToString(std::string_view text);

// The text of an error code; the empty text for an unknown code.
const char* Base64ErrorText(int code);
std::size_t Base64ErrorTextLength(int code);

}  // namespace tessera::util
