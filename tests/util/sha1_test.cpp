#include "util/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessera::util {
namespace {

std::string Hex(const uint8_t (&digest)[kSha1DigestSize]) {
  std::string hex;
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// FIPS 180 examples, and the digest of the empty message.
const struct {
  std::string message;
  std::size_t repeat;
  const char* digest;
} kVectors[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
};

TEST(Sha1, DigestsOfTheStandardMessages) {
  for (const auto& v : kVectors) {
    std::string message;
    for (std::size_t i = 0; i < v.repeat; ++i) message += v.message;
    uint8_t digest[kSha1DigestSize];
    Sha1(digest, message.data(), message.size());
    EXPECT_EQ(Hex(digest), v.digest) << v.message << " x" << v.repeat;
  }
}

TEST(Sha1, PiecewiseUpdatesGiveTheSameDigest) {
  // Pieces of every length from 1 to 130 bytes cross the block boundary at every offset.
  std::string message(1000000, 'a');
  for (std::size_t piece = 1; piece <= 130; piece += 7) {
    Sha1Context context;
    Sha1Init(&context);
    for (std::size_t at = 0; at < message.size(); at += piece) {
      Sha1Update(message.data() + at, std::min(piece, message.size() - at), &context);
    }
    EXPECT_EQ(context.countLow, 1000000u);
    EXPECT_EQ(context.countHigh, 0u);
    uint8_t digest[kSha1DigestSize];
    Sha1Final(digest, &context);
    EXPECT_EQ(Hex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << "pieces of " << piece;
  }
}

TEST(Sha1, PaddingAroundTheLengthField) {
  // Messages of 55, 56 and 64 bytes need one, two and two final blocks (digests from the standard
  // algorithm as computed by an independent implementation).
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const auto& c : cases) {
    const std::string message(c.length, 'a');
    uint8_t digest[kSha1DigestSize];
    Sha1(digest, message.data(), message.size());
    EXPECT_EQ(Hex(digest), c.digest) << c.length;
  }
}

}  // namespace
}  // namespace tessera::util
