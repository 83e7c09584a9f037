#include "util/xml_depth.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {

using tessera::util::XmlNestingDepth;

constexpr std::size_t kLimit = 256;

std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// The depth of the document the parser builds.
std::size_t ParsedDepth(const TiXmlNode* node) {
  std::size_t deepest = 0;
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    deepest = std::max(deepest, 1 + ParsedDepth(child));
  }
  return deepest;
}

TEST(XmlNestingDepth, CountsTheElementsThatNestAsTheParserSeesThem) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"no markup", 0},
      {"<a/>", 1},
      {"<a><b/><c><d x=\"1\"/></c></a>", 3},
      {"<?xml version=\"1.0\"?><Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\"/></Devices></Nexo>", 3},
      {"<a><!-- <b><c><d> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a x=\"<b><c>\" y='<d>'/>", 1},
      {"<a>< b></a>", 1},
      {"<!DOCTYPE a><a><b></b></a>", 2},
      {Nested(40), 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlNestingDepth(c.text, kLimit), c.depth) << c.text;
    TiXmlDocument document;
    document.Parse(c.text.c_str());
    if (!document.Error()) {
      EXPECT_EQ(ParsedDepth(&document), c.depth) << "the parser differs: " << c.text;
    }
  }
}

TEST(XmlNestingDepth, NoTextHidesALevelFromTheCount) {
  // Each text closes the element in a place the parser does not read as markup, then opens one more.
  const char* const cases[] = {
      "<a x=\"</a>\"><b/></a>",
      "<a><!--</a>--><b/></a>",
      "<a><![CDATA[</a>]]><b/></a>",
      "<a><?xml version=\"></a>\"?><b/></a>",
      "<a></b><c/></a>",
      "<a></a x><b/></a>",
  };
  for (const char* text : cases) EXPECT_GE(XmlNestingDepth(text, kLimit), 2u) << text;
}

TEST(XmlNestingDepth, StopsCountingPastTheLimit) {
  EXPECT_EQ(XmlNestingDepth(Nested(kLimit), kLimit), kLimit);
  EXPECT_EQ(XmlNestingDepth(Nested(kLimit + 1), kLimit), kLimit + 1);
  EXPECT_EQ(XmlNestingDepth(std::string(100'000, '<'), kLimit), 0u);
  std::string unclosed;
  for (int i = 0; i < 200'000; ++i) unclosed += "<a>";
  EXPECT_EQ(XmlNestingDepth(unclosed, kLimit), kLimit + 1);
}

}  // namespace
