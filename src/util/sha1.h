#pragma once
// SHA-1 (FIPS 180-4), incrementally or over one buffer. The WS-Security password digest is built on it.

#include <cstddef>
#include <cstdint>

namespace tessera::util {

inline constexpr std::size_t kSha1DigestSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;

struct Sha1Context {
  uint32_t countLow;   // bytes hashed so far, low word
  uint32_t countHigh;  // and high word
  uint32_t state[5];
  uint8_t block[kSha1BlockSize];
};

void Sha1Init(Sha1Context* context);
void Sha1Update(const void* data, std::size_t length, Sha1Context* context);
// Writes the digest; the context must be initialised again before another use.
void Sha1Final(uint8_t digest[kSha1DigestSize], Sha1Context* context);
void Sha1(uint8_t digest[kSha1DigestSize], const void* data, std::size_t length);

}  // namespace tessera::util
