#include "util/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tessera::util::FirstInvalidUtf8;

TEST(FirstInvalidUtf8, AcceptsEveryWellFormedSequence) {
  const std::string cases[] = {
      "",
      "<Nexo Delta=\"1\"/>",
      "Caf\xc3\xa9",               // U+00E9, two bytes
      "\xe2\x82\xac",              // U+20AC, three bytes
      "\xf0\x9f\x93\xb7",          // U+1F4F7, four bytes
      "\xef\xbb\xbf<a/>",          // a byte order mark
      "\xed\x9f\xbf",              // U+D7FF, just below the surrogates
      "\xf4\x8f\xbf\xbf",          // U+10FFFF, the last code point
      std::string("a\0b", 3),
  };
  for (const std::string& text : cases) EXPECT_EQ(FirstInvalidUtf8(text), std::nullopt) << text;
}

TEST(FirstInvalidUtf8, NamesTheFirstByteOfAnIllFormedSequence) {
  const struct {
    std::string text;
    std::size_t offset;
  } cases[] = {
      {"Caf\xe9", 3},                // a Latin-1 letter
      {"a\xe9\" b=\"c\"", 1},        // a lead byte followed by a quote, not continuations
      {"ab\x80", 2},                 // a continuation byte alone
      {"\xc0\xaf", 0},               // "/" in an overlong two-byte form
      {"\xc1\xbf", 0},
      {"\xe0\x80\xaf", 0},           // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0},       // overlong four-byte form
      {"\xed\xa0\x80", 0},           // U+D800, a surrogate
      {"\xf4\x90\x80\x80", 0},       // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"ok\xe2\x82", 2},             // cut short at the end
      {"x\xc3", 1},
      {"\xe2\x28\xa1", 0},           // a second byte that is no continuation
      {"\xf0\x9f\x93\x28", 0},       // a fourth byte that is no continuation
  };
  for (const auto& c : cases) EXPECT_EQ(FirstInvalidUtf8(c.text), c.offset) << c.text;
}

}  // namespace
