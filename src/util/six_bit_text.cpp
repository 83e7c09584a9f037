/*
 * Turns bytes into printable characters and back, three bytes to four characters. Both directions
 * stop at the end of the input or when the destination is full, and answer how much they wrote.
 * The text does not carry the original length, so padding comes back as zero bytes unless the
 * decoder's size cuts it off.
 */
#include "util/six_bit_text.h"

namespace tessera::util {
namespace {

constexpr std::size_t kGroupBytes = 3;
constexpr std::size_t kGroupChars = 4;
constexpr uint8_t kOffset = 32;
constexpr uint8_t kSixBits = 63;

char ToChar(uint32_t value) { return static_cast<char>((value & kSixBits) + kOffset); }
// Characters outside the codec's range keep only their low six bits, so they cannot spill into the
// neighbouring bytes.
uint32_t FromChar(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) - kOffset) & kSixBits; }

}  // namespace

std::size_t SixBitTextEncode(const uint8_t* source, std::size_t length, char* destination, std::size_t size) {
  std::size_t written = 0;
  // A group is started only when all four of its characters fit.
  for (std::size_t i = 0; i < length && size - written >= kGroupChars; i += kGroupBytes) {
    const std::size_t left = length - i;
    const uint32_t b0 = source[i];
    const uint32_t b1 = left > 1 ? source[i + 1] : 0;
    const uint32_t b2 = left > 2 ? source[i + 2] : 0;
    // The bytes 255, 0, 1 give the values 63, 48, 0, 1, that is "_P !".
    destination[written++] = ToChar(b0 >> 2);
    destination[written++] = ToChar(((b0 & 3) << 4) | (b1 >> 4));
    destination[written++] = ToChar(((b1 & 15) << 2) | (b2 >> 6));
    // ToChar masks off the top two bits, which the third character already carries.
    destination[written++] = ToChar(b2);
  }
  return written;
}

std::size_t SixBitTextDecode(const char* text, std::size_t length, uint8_t* destination, std::size_t size) {
  std::size_t written = 0;
  for (std::size_t i = 0; i + kGroupChars <= length && written < size; i += kGroupChars) {
    const uint32_t c0 = FromChar(text[i]);
    const uint32_t c1 = FromChar(text[i + 1]);
    const uint32_t c2 = FromChar(text[i + 2]);
    const uint32_t c3 = FromChar(text[i + 3]);
    const uint8_t bytes[kGroupBytes] = {
        static_cast<uint8_t>((c0 << 2) | (c1 >> 4)),
        static_cast<uint8_t>(((c1 & 15) << 4) | (c2 >> 2)),
        static_cast<uint8_t>(((c2 & 3) << 6) | c3),
    };
    for (uint8_t byte : bytes) {
      // The size may end inside a group: with 4 bytes of room, the second group gives only its
      // first byte.
      if (written == size) break;
      destination[written++] = byte;
    }
  }
  return written;
}

}  // namespace tessera::util
