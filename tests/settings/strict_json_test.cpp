#include "settings/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::settings {
namespace {

TEST(StrictJson, TakesPlainJsonOnly) {
  const struct {
    const char* text;
    bool parses;
    const char* error;  // the start of the reason, when it fails
  } cases[] = {
      {R"({"a": 1, "b": [true, null, "x"]})", true, ""},
      {R"({"a": {"k": 1}, "b": {"k": 2}})", true, ""},  // one key in two objects
      {R"({"a": 1 // note
          })", false, "onvif config file is not valid JSON at byte"},
      {R"({"a": /* note */ 1})", false, "onvif config file is not valid JSON at byte"},
      {R"({"a": 1, "a": 2})", false, "onvif config file repeats the key \"a\" in one object"},
      {R"({"x": [{"a": 1, "b": 2, "a": 3}]})", false, "onvif config file repeats the key \"a\""},
      {R"({"a": 1} {"b": 2})", false, "onvif config file is not valid JSON at byte"},
      {R"({"a": 1,})", false, "onvif config file is not valid JSON at byte"},
      {R"({"a": 1e400})", false, "onvif config file is not valid JSON at byte"},
      {"{\"a\": \"\xff\"}", false, "onvif config file is not valid JSON at byte"},  // not UTF-8
      {"", false, "onvif config file is not valid JSON at byte"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto document = ParseStrictJson(c.text, error);
    EXPECT_EQ(document.has_value(), c.parses) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
}

TEST(StrictJson, KeepsMembersInFileOrder) {
  std::string error;
  const auto document = ParseStrictJson(R"({"zone": 1, "area": 2, "mid": {"y": 0, "b": 1}})", error);
  ASSERT_TRUE(document) << error;
  std::string order;
  for (const auto& [key, value] : document->items()) order += key + " ";
  EXPECT_EQ(order, "zone area mid ");
  EXPECT_EQ(document->at("mid").begin().key(), "y");
}

TEST(StrictJson, RefusesDeepNestingWithoutExhaustingTheStack) {
  // A million open brackets: far past the limit, and far past what a recursive reader survives.
  const std::string deep(1'000'000, '[');
  std::string error;
  EXPECT_FALSE(ParseStrictJson(deep, error));
  EXPECT_EQ(error, "onvif config file is nested deeper than 64 levels");

  const std::string atLimit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseStrictJson(atLimit, error)) << error;
  const std::string overLimit = "[" + atLimit + "]";
  EXPECT_FALSE(ParseStrictJson(overLimit, error));
}

TEST(StrictJson, QuotesARepeatedKeyShortAndPrintable) {
  const std::string longKey(200, 'k');
  std::string error;
  EXPECT_FALSE(ParseStrictJson("{\"" + longKey + "\": 1, \"" + longKey + "\": 2}", error));
  EXPECT_EQ(error, "onvif config file repeats the key \"" + std::string(64, 'k') + "...\" in one object");

  EXPECT_FALSE(ParseStrictJson(R"({"a\u0001b": 1, "a\u0001b": 2})", error));
  EXPECT_EQ(error, "onvif config file repeats the key \"a?b\" in one object");
}

TEST(StrictJson, FindsAWideObjectsRepeatedKeyQuickly) {
  // Fifty thousand distinct members and then a repeat of the first: a linear search per member would
  // take seconds here.
  std::string text = "{";
  for (int i = 0; i < 50'000; ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
  text += "\"k0\": 1}";
  std::string error;
  EXPECT_FALSE(ParseStrictJson(text, error));
  EXPECT_EQ(error, "onvif config file repeats the key \"k0\" in one object");
}

}  // namespace
}  // namespace tessera::settings
