/*
 * Computes SHA-1 digests over data that may arrive in pieces. Sha1Init sets the starting state,
 * Sha1Update fills the context's 64-byte block and compresses it whenever it is full, and
 * Sha1Final pads, writes the digest and wipes the context. Between calls the block is therefore
 * never full, and the byte count modulo 64 tells how much of it is in use.
 */
#include "util/sha1.h"

#include <algorithm>
#include <cstring>

namespace tessera::util {
namespace {

constexpr std::size_t kLengthFieldSize = 8;
constexpr uint8_t kEndMarker = 0x80;

uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void Compress(uint32_t state[5], const uint8_t block[kSha1BlockSize]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    // Words are read high byte first, whatever the host's byte order.
    w[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) | (uint32_t{block[4 * t + 2]} << 8) |
           uint32_t{block[4 * t + 3]};
  }
  for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = temp;
  }
  // Adding to the state the block began with, rather than replacing it, chains this block to the
  // earlier ones.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void Sha1Init(Sha1Context* context) {
  context->countLow = 0;
  context->countHigh = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->state[4] = 0xc3d2e1f0;
  std::memset(context->block, 0, sizeof context->block);
}

void Sha1Update(const void* data, std::size_t length, Sha1Context* context) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Must be read before the count moves on, as it says where the new bytes go.
  std::size_t used = context->countLow % kSha1BlockSize;
  // The two words are joined so that a carry out of the low one reaches the high one.
  const uint64_t count = ((uint64_t{context->countHigh} << 32) | context->countLow) + length;
  context->countLow = static_cast<uint32_t>(count);
  context->countHigh = static_cast<uint32_t>(count >> 32);

  while (length > 0) {
    const std::size_t take = std::min(length, kSha1BlockSize - used);
    std::memcpy(context->block + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used == kSha1BlockSize) {
      Compress(context->state, context->block);
      used = 0;
    }
  }
}

void Sha1Final(uint8_t digest[kSha1DigestSize], Sha1Context* context) {
  // Taken before the padding, which is not part of the message length.
  const uint64_t bits = ((uint64_t{context->countHigh} << 32) | context->countLow) * 8;
  std::size_t used = context->countLow % kSha1BlockSize;
  context->block[used++] = kEndMarker;
  // The marker is already counted: 55 leftover bytes make this 56, which just leaves room for the
  // length, while 56 make it 57 and need a second block.
  if (used > kSha1BlockSize - kLengthFieldSize) {
    std::memset(context->block + used, 0, kSha1BlockSize - used);
    Compress(context->state, context->block);
    used = 0;
  }
  std::memset(context->block + used, 0, kSha1BlockSize - kLengthFieldSize - used);
  for (std::size_t i = 0; i < kLengthFieldSize; ++i) {
    // Stored high byte first: a 3-byte message has 24 bits, so index 63 holds 24 and the seven
    // before it 0.
    context->block[kSha1BlockSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  Compress(context->state, context->block);
  for (std::size_t i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(context->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
  }
  std::memset(context, 0, sizeof *context);
}

void Sha1(uint8_t digest[kSha1DigestSize], const void* data, std::size_t length) {
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(data, length, &context);
  Sha1Final(digest, &context);
}

}  // namespace tessera::util
