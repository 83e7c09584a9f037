/*
 * Encodes A-law or linear samples as mu-law, singly or by buffer. Each output byte lands no
 * further on than the input just read, so a buffer can be converted in place.
 */
#include "media/g711.h"

#include <cstring>

namespace {

constexpr int kMuLawBias = 132;
constexpr int kMuLawBiasedLimit = 32512;
constexpr int kMaxExponent = 7;
constexpr std::uint8_t kSignBit = 0x80;
constexpr std::uint8_t kALawInversion = 0x55;

}  // namespace

std::uint8_t G711ALawToMuLaw(std::uint8_t alaw) {
  const int sign = alaw & kSignBit;
  const int m = (alaw & 0x7F) ^ kALawInversion;
  int u = 0;
  if (m <= 7) {
    u = 2 * m + 1;
  } else if (m <= 23) {
    u = m + 8;
  } else if (m <= 31) {
    // Codes meet in pairs here: 24 and 25 both give 32.
    u = (m >> 1) + 20;
  } else if (m <= 44) {
    u = m + 4;
  } else if (m <= 46) {
    u = m + 3;
  } else if (m <= 62) {
    u = m + 2;
  } else if (m <= 78) {
    u = m + 1;
  } else {
    u = m;
  }
  // Keeps the sign and inverts the other seven bits: 0xD5 has m 0 and u 1, giving 0xFE.
  return static_cast<std::uint8_t>((sign | 0x7F) ^ u);
}

std::uint8_t G711LinearToMuLaw(std::int16_t sample) {
  int magnitude = sample;
  std::uint8_t sign = 0;
  if (magnitude < 0) {
    magnitude = -magnitude;  // int, so -32768 has a magnitude too
    sign = kSignBit;
  }
  magnitude += kMuLawBias;
  // Without the limit, 32768 + 132 would reach bit 15, which the mask below never tests.
  if (magnitude > kMuLawBiasedLimit) magnitude = kMuLawBiasedLimit;
  // The segment is the position of the highest set bit above bit 7.
  int exponent = kMaxExponent;
  // The bias guarantees bit 7 or higher is set. Sample 1000 becomes 1132, whose top bit is 10:
  // exponent 3, mantissa 1, result 0xCE.
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::size_t G711ALawBufferToMuLaw(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) destination[i] = G711ALawToMuLaw(source[i]);
  return length;
}

std::size_t G711LinearBufferToMuLaw(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) {
  const std::size_t samples = length / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    std::int16_t sample = 0;
    // Samples are read in the host's byte order, at any alignment; an odd last byte is ignored.
    std::memcpy(&sample, source + 2 * i, sizeof sample);
    destination[i] = G711LinearToMuLaw(sample);
  }
  return samples;
}
