/*
 * Drives the Base64 functions with tables of inputs and expected results: the string helpers on
 * whole texts, the buffer functions on sizes and untouched bytes, and the flagged variants on
 * strictness, line breaks and error codes. Sizes can be asked for first: encoding or decoding into
 * a null buffer of size 0 returns the length needed, and the same call with a large enough buffer
 * returns the length written. The tests share no state that changes, so their order does not
 * matter.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessera::util {
namespace {

// RFC 4648, section 10.
const struct {
  std::string data;
  std::string text;
} kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesTheStandardVectors) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(Base64EncodeToString(v.data), v.text) << v.data;
    // With a null buffer the result is a length, so the 0 for the empty vector is its true size
    // and not a failure.
    EXPECT_EQ(Base64Encode(v.data.data(), v.data.size(), nullptr, 0), v.text.size()) << v.data;
  }
}

TEST(Base64, DecodesTheStandardVectors) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(Base64DecodeToString(v.text), v.data) << v.text;
}

TEST(Base64, UsesEveryCharacterOfTheAlphabet) {
  // The 48 bytes whose encoding is the alphabet in order.
  const std::string hex =
      "00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf";
  std::string bytes;
  // Two hex digits make one byte: 96 digits give 48 bytes, which are 16 groups of three and so 64
  // characters without padding.
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(Base64EncodeToString(bytes), alphabet);
  EXPECT_EQ(Base64DecodeToString(alphabet), bytes);
}

TEST(Base64, DecodesLenientlyAndStopsAfterPadding) {
  const struct {
    std::string text;
    std::string data;
  } cases[] = {
      {"YW\r\nJj", "abc"},
      {" Y W J j ", "abc"},
      {"Y*W!J~j", "abc"},     // characters outside the alphabet are skipped
      {"YQ==", "a"},
      {"YQ", ""},             // an incomplete group is dropped
      {"YWJjZA", "abc"},
      {"YQ==YWJj", "a"},      // decoding ends with the first padded group
      {"YWI=YWJj", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64DecodeToString(c.text), c.data) << c.text;
}

// A buffer that is too small gets 0 back and keeps its content: "abc" needs four characters, so
// three are refused before the first is written. The '#' and 0xaa fills make a stray write
// visible.
TEST(Base64, BufferFunctionsCheckTheSizeFirst) {
  char text[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(Base64Encode("abc", 3, text, 3), 0u);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(Base64Encode("abc", 3, text, 4), 4u);
  EXPECT_EQ(std::string(text, 4), "YWJj");
  EXPECT_EQ(text[4], '#');  // not terminated

  uint8_t bytes[4] = {0xaa, 0xaa, 0xaa, 0xaa};
  EXPECT_EQ(Base64Decode("YWJj", 4, nullptr, 0), 3u);
  EXPECT_EQ(Base64Decode("YWJj", 4, bytes, 2), 0u);
  EXPECT_EQ(bytes[0], 0xaa);
  // The padded group yields one byte, and the byte after it keeps its fill.
  EXPECT_EQ(Base64Decode("YQ==", 4, bytes, 3), 1u);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[1], 0xaa);

  // -1 is not an error code of the library, so a call that left the variable alone would fail the
  // comparison below.
  int error = -1;
  EXPECT_EQ(Base64DecodeWithFlags("YWJj", 4, bytes, 2, 0, nullptr, &error), 0u);
  EXPECT_EQ(error, kBase64BufferTooSmall);
  EXPECT_EQ(Base64EncodeWithFlags("abc", 3, text, 2, kBase64NoLineBreaks, 0, &error), 0u);
  EXPECT_EQ(error, kBase64BufferTooSmall);
}

// Positions count from 0 in the text as given, so the '*' in "YWJ*j" is reported at 3. Blanks and
// foreign characters each have their own flag, and CR LF passes even with both set, which keeps
// wrapped text decodable in strict mode.
TEST(Base64, StrictFlagsReportTheOffendingCharacter) {
  const struct {
    std::string text;
    uint32_t flags;
    std::size_t decoded;  // 0 with an error
    int error;
    std::size_t position;
  } cases[] = {
      {"YW Jj", 0, 3, kBase64Ok, 0},
      {"YW Jj", kBase64RejectBlanks, 0, kBase64InvalidData, 2},
      {"YW\tJj", kBase64RejectUnknown, 3, kBase64Ok, 0},  // blanks are governed by their own flag
      {"YW*Jj", kBase64RejectBlanks, 3, kBase64Ok, 0},
      {"YWJ*j", kBase64RejectUnknown, 0, kBase64InvalidData, 3},
      {"YW\r\nJj", kBase64RejectUnknown | kBase64RejectBlanks, 3, kBase64Ok, 0},
  };
  for (const auto& c : cases) {
    uint8_t bytes[8];
    int error = -1;
    std::size_t position = 0;
    EXPECT_EQ(Base64DecodeWithFlags(c.text.data(), c.text.size(), bytes, sizeof bytes, c.flags, &position, &error),
              c.decoded)
        << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (c.error == kBase64InvalidData) {
      EXPECT_EQ(position, c.position) << c.text;
    }
  }
}

// The encoding of n zero bytes, without line breaks.
std::string ZeroEncoding(std::size_t n) {
  // The integer division counts full groups: 49 bytes give 16 groups, 64 times 'A', and the one
  // byte left over adds "AA==", 68 characters in all.
  std::string text(n / 3 * 4, 'A');
  if (n % 3 == 1) text += "AA==";
  if (n % 3 == 2) text += "AAA=";
  return text;
}

// Breaks stand between lines, not after the last: 48 bytes fill one line of 64 exactly and get
// none, while 49 give 64 + 2 + 4 = 70. A given length of -1 falls back to 64, and
// kBase64NoLineBreaks ignores the length of 4.
TEST(Base64, BreaksLinesWithCrLf) {
  const std::vector<uint8_t> data(57, 0);
  const struct {
    std::size_t bytes;
    uint32_t flags;
    int lineLength;
    std::size_t size;
    std::vector<std::size_t> breaks;  // offsets of the CR of each break
  } cases[] = {
      {48, kBase64Lines64, 0, 64, {}},
      {49, kBase64Lines64, 0, 64 + 2 + 4, {64}},
      {57, kBase64Lines76, 0, 76, {}},
      {57, kBase64LineLengthGiven, 32, 76 + 2 * 2, {32, 66}},
      {57, kBase64LineLengthGiven, -1, 76 + 2, {64}},
      {57, kBase64NoLineBreaks, 4, 76, {}},
      {0, kBase64Lines64, 0, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64EncodeWithFlags(data.data(), c.bytes, nullptr, 0, c.flags, c.lineLength, nullptr), c.size)
        << c.bytes << " bytes, flags " << c.flags;
    std::string text(c.size, '#');
    int error = -1;
    ASSERT_EQ(Base64EncodeWithFlags(data.data(), c.bytes, text.data(), text.size(), c.flags, c.lineLength, &error),
              c.size);
    EXPECT_EQ(error, kBase64Ok);
    std::string expected = ZeroEncoding(c.bytes);
    // Each offset already counts the breaks before it, so they go in from front to back: with
    // lines of 32 the second CR is at 32 + 2 + 32 = 66.
    for (std::size_t cr : c.breaks) expected.insert(cr, "\r\n");
    EXPECT_EQ(text, expected) << c.bytes << " bytes, flags " << c.flags;
    EXPECT_EQ(Base64DecodeToString(text), std::string(c.bytes, '\0'));
  }
}

// Codes without a text, here 4 and -1, give an empty string and not a null pointer. The length
// leaves out the terminator.
TEST(Base64, ErrorTexts) {
  EXPECT_STREQ(Base64ErrorText(kBase64Ok), "Operation was successful");
  EXPECT_STREQ(Base64ErrorText(kBase64BufferTooSmall), "The given translation buffer was not of sufficient size");
  EXPECT_STREQ(Base64ErrorText(kBase64Incomplete),
               "The input did not represent a fully formed stream of octet couplings");
  EXPECT_STREQ(Base64ErrorText(kBase64InvalidData), "Invalid data");
  EXPECT_EQ(Base64ErrorTextLength(kBase64InvalidData), 12u);
  EXPECT_STREQ(Base64ErrorText(4), "");
  EXPECT_STREQ(Base64ErrorText(-1), "");
  EXPECT_EQ(Base64ErrorTextLength(4), 0u);
}

}  // namespace
}  // namespace tessera::util
