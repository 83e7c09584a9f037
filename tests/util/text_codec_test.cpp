/*
 * Checks small text helpers that share no state: a six-bit text coding, comparison without regard
 * to case, splitting of qualified names, trimming, number reading and the matching of audio
 * encoding names. The coding turns three bytes into four characters from ' ' to '_', each a
 * six-bit value plus 32. The helpers report trouble through what they return, such as a count of
 * 0, the caller's fallback or an unknown code, and the tables probe where that begins.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "util/audio_encoding_name.h"
#include "util/qname.h"
#include "util/six_bit_text.h"
#include "util/strings.h"

namespace tessera::util {
namespace {

TEST(SixBitText, EncodesThreeBytesAsFourPrintableCharacters) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xff", "_P  "},                 // 63, 48, 0, 0 plus 32
      {std::string(3, '\0'), "    "},
      {"\xff\xff\xff", "____"},
      {"abc", "86)C"},                  // 24, 22, 9, 35 plus 32
      {"abcd", "86)C9   "},             // 'd' = 0x64: 25, 0, 0, 0 plus 32
  };
  for (const auto& c : cases) {
    char text[16];
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    ASSERT_EQ(SixBitTextEncode(bytes, c.bytes.size(), text, sizeof text), c.text.size());
    EXPECT_EQ(std::string(text, c.text.size()), c.text);

    uint8_t decoded[16];
    const std::size_t groups = c.text.size() / 4;
    ASSERT_EQ(SixBitTextDecode(c.text.data(), c.text.size(), decoded, sizeof decoded), groups * 3);
    // Decoding cannot tell padding from data. The 4 bytes of "abcd" become two groups and come
    // back as 6 bytes, the last two zero, so a caller that needs the exact length must carry it
    // separately.
    std::string padded = c.bytes;
    padded.resize(groups * 3, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), groups * 3), padded);
  }
}

TEST(SixBitText, StaysWithinTheDestination) {
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  char text[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(SixBitTextEncode(bytes, 0, text, sizeof text), 0u);
  // Less than one group of room writes nothing at all, and the text gets no terminating zero: the
  // calls here return exactly the characters written.
  EXPECT_EQ(SixBitTextEncode(bytes, 6, text, 3), 0u);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(SixBitTextEncode(bytes, 6, text, 7), 4u);  // the second group does not fit
  EXPECT_EQ(text[4], '#');

  uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
  EXPECT_EQ(SixBitTextDecode("    ", 3, out, sizeof out), 0u);         // shorter than a group
  EXPECT_EQ(SixBitTextDecode("    ", 4, out, 0), 0u);
  // Encoding writes whole groups only, but decoding may stop inside one: two of the first group's
  // three bytes are written and out[2] keeps its 0xaa.
  EXPECT_EQ(SixBitTextDecode("____    ", 8, out, 2), 2u);              // cut at the destination size
  EXPECT_EQ(out[0], 0xff);
  EXPECT_EQ(out[2], 0xaa);
  EXPECT_EQ(SixBitTextDecode("______", 6, out, sizeof out), 3u);        // incomplete group ignored
}

TEST(Strings, EqualsIgnoreCase) {
  EXPECT_TRUE(EqualsIgnoreCase("Motion", "mOTION"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_FALSE(EqualsIgnoreCase("Motion", "Motions"));
  EXPECT_FALSE(EqualsIgnoreCase("a[", "A{"));  // '[' and '{' differ by the case bit but are not letters
}

TEST(Strings, QualifiedNamesCompareByLocalPart) {
  EXPECT_TRUE(QNameEqualsIgnoreCase("tt:Motion", "MOTION"));
  EXPECT_TRUE(QNameEqualsIgnoreCase("a:b:c", "x:b:c"));
  // The local parts are "b:c" and "c", so they differ although both texts end alike.
  EXPECT_FALSE(QNameEqualsIgnoreCase("a:b:c", "b:c"));  // only the first ':' splits
  EXPECT_EQ(QNameLocalPart("tt:Motion"), "Motion");
  EXPECT_EQ(QNameLocalPart("a:b:c"), "b:c");
  EXPECT_EQ(QNameLocalPart("Motion"), "Motion");
  EXPECT_EQ(QNameLocalPart(""), "");
  EXPECT_EQ(QNameLocalPart("tt:"), "");
  // The cast selects the pointer form, which answers null with an empty name.
  EXPECT_EQ(QNameLocalPart(static_cast<const char*>(nullptr)), "");
}

TEST(Strings, TrimRemovesTheSixWhitespaceCharacters) {
  const struct {
    // The last case needs std::string with an explicit length, since a plain literal would end at
    // its first zero byte. It comes back whole because a zero byte is not whitespace.
    std::string text;
    std::string left, right, both;
  } cases[] = {
      {" \tvalue\r\n", "value\r\n", " \tvalue", "value"},
      {"\f\v", "", "", ""},
      {"", "", "", ""},
      {"a b", "a b", "a b", "a b"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLeft(c.text), c.left);
    EXPECT_EQ(TrimRight(c.text), c.right);
    EXPECT_EQ(Trim(c.text), c.both);
  }
}

TEST(Strings, StrToIntFallsBackInsteadOfThrowing) {
  const struct {
    // Leading whitespace and one sign are accepted, then digits are read up to the first other
    // character: "42abc" gives 42 and "0x10" gives 0, stopping at the 'x'. Without a digit in that
    // place, as in "-" or "+-1", or with a value outside int, the fallback comes back.
    const char* text;
    int value;
  } cases[] = {
      {"42", 42},          {"42abc", 42},        {"  \t-17", -17},   {"+8", 8},
      {"abc", -1},         {nullptr, -1},        {"", -1},           {"-", -1},
      {"+-1", -1},         {"99999999999", -1},  {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},                  {"2147483648", -1}, {"-2147483649", -1},
      {"0x10", 0},         {"00012", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text, -1), c.value) << (c.text ? c.text : "(null)");
}

TEST(AudioEncodingName, RecognisesMuLawNamesExactly) {
  const struct {
    // Case and length must match exactly, so "pcmu" and "audio/PCMU " with its trailing space are
    // unknown. For an unknown name the flag is false even if the text starts with "audio/".
    const char* name;
    AudioEncodingCode code;
    bool prefixed;
  } cases[] = {
      {"G711-0", kAudioEncodingG711, false},
      {"PCMU", kAudioEncodingPcmu, false},
      {"audio/G711-0", kAudioEncodingMimeG711, true},
      {"audio/PCMU", kAudioEncodingMimePcmu, true},
      {"pcmu", kAudioEncodingUnknown, false},
      {"PCMA", kAudioEncodingUnknown, false},
      {"audio/PCMU ", kAudioEncodingUnknown, false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected flag makes the check fail if the call leaves it
    // unwritten, for unknown names too.
    bool prefixed = !c.prefixed;
    EXPECT_EQ(ParseAudioEncodingName(c.name, prefixed), c.code) << c.name;
    EXPECT_EQ(prefixed, c.prefixed) << c.name;
  }
  // The numbers themselves are pinned, so inserting or reordering enumerators fails here even
  // while parsing by name still works.
  EXPECT_EQ(static_cast<int>(kAudioEncodingPcmu), 2);
  EXPECT_EQ(static_cast<int>(kAudioEncodingG711), 3);
  EXPECT_EQ(static_cast<int>(kAudioEncodingMimeG711), 6);
  EXPECT_EQ(static_cast<int>(kAudioEncodingMimePcmu), 7);
}

}  // namespace
}  // namespace tessera::util
