#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "util/xml_text_check.h"

namespace {

using tessera::util::EscapeBareAmpersands;

// What the parser reads from the attribute once the text has been through the escape.
std::string ParsedAttribute(const std::string& value) {
  TiXmlDocument document;
  document.Parse(EscapeBareAmpersands("<D a=\"" + value + "\"/>").c_str());
  const char* read = document.Error() ? nullptr : document.RootElement()->Attribute("a");
  return read != nullptr ? read : "<parse error>";
}

TEST(EscapeBareAmpersands, KeepsReferencesAndMakesEveryOtherAmpersandACharacter) {
  const struct {
    const char* value;
    const char* read;
  } cases[] = {
      {"127.0.0.1#transport=rtsp&use_caps=on", "127.0.0.1#transport=rtsp&use_caps=on"},
      {"a&amp;b", "a&b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x42;", "AB"},
      {"&", "&"},
      {"a&&b", "a&&b"},
      {"&#;&#x;&#12", "&#;&#x;&#12"},
      {"&ampx", "&ampx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsedAttribute(c.value), c.read) << c.value;
}

TEST(EscapeBareAmpersands, LeavesCommentsAndCdataAsTheyStand) {
  EXPECT_EQ(EscapeBareAmpersands("<!-- a&b --><x>&</x><![CDATA[c&d]]>"), "<!-- a&b --><x>&amp;</x><![CDATA[c&d]]>");
  EXPECT_EQ(EscapeBareAmpersands("<!-- open & unclosed"), "<!-- open & unclosed");
}

}  // namespace
