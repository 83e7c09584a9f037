/*
 * Compares PrintTinyXml with TinyXML's own printer byte for byte, in compact and in indented
 * layout. Each test builds or parses a tree and passes it to ExpectSameAsLibrary, which prints it
 * both ways, so no expected text is written out by hand. The input goes from the kinds of node,
 * through chosen escape cases, to random strings.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>

#include "util/tinyxml_print.h"

namespace {

using tessera::util::PrintTinyXml;
using tessera::util::XmlLayout;

// The library's own printer is the reference: documents sent and files saved must not change by a byte.
std::string LibraryPrint(const TiXmlNode& node, XmlLayout layout) {
  TiXmlPrinter printer;
  // TiXmlPrinter indents and breaks lines by default; stream printing turns both off.
  if (layout == XmlLayout::kCompact) printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Str();
}

std::string OurPrint(const TiXmlNode& node, XmlLayout layout) {
  // PrintTinyXml has to append to the buffer, so it starts with five characters that must survive
  // and are cut off again before the comparison.
  std::string out = "kept:";
  PrintTinyXml(node, layout, out);
  EXPECT_EQ(out.rfind("kept:", 0), 0u) << "what was in the buffer before stays";
  return out.substr(5);
}

void ExpectSameAsLibrary(const TiXmlNode& node, const std::string& what) {
  for (const XmlLayout layout : {XmlLayout::kCompact, XmlLayout::kIndented})
    EXPECT_EQ(OurPrint(node, layout), LibraryPrint(node, layout)) << what;
}

TEST(PrintTinyXml, WritesEveryKindOfNodeAsTheLibraryDoes) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  document.LinkEndChild(new TiXmlComment(" saved "));
  // LinkEndChild takes ownership and returns the linked node as a TiXmlNode pointer, hence the
  // casts and the absence of any delete in this test.
  auto* root = static_cast<TiXmlElement*>(document.LinkEndChild(new TiXmlElement("Nexo")));
  root->SetAttribute("Delta", 0);
  auto* devices = static_cast<TiXmlElement*>(root->LinkEndChild(new TiXmlElement("Devices")));
  devices->SetAttribute("Description", "ONVIF");
  devices->LinkEndChild(new TiXmlElement("Empty"));
  auto* named = static_cast<TiXmlElement*>(devices->LinkEndChild(new TiXmlElement("Name")));
  named->LinkEndChild(new TiXmlText("lobby <east> & \"west\""));
  // TinyXML keeps a lone text child on its parent's line, as in Name above. Text beside an element
  // takes the other path through the layout.
  auto* mixed = static_cast<TiXmlElement*>(devices->LinkEndChild(new TiXmlElement("Mixed")));
  mixed->LinkEndChild(new TiXmlText("before"));
  mixed->LinkEndChild(new TiXmlElement("Inner"));
  mixed->LinkEndChild(new TiXmlText("after"));
  auto* cdata = static_cast<TiXmlElement*>(devices->LinkEndChild(new TiXmlElement("Raw")));
  auto* raw = new TiXmlText("a < b && c");
  // CDATA text is written without escaping, so its '<' and '&&' must stay as they are, unlike the
  // same characters in Name.
  raw->SetCDATA(true);
  cdata->LinkEndChild(raw);
  devices->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
  ExpectSameAsLibrary(document, "document");
  // Here printing starts at a node that has a parent, so the indent must count from that node and
  // not from its depth in the document.
  ExpectSameAsLibrary(*devices, "element inside a document");

  TiXmlDocument parsed;
  // TinyXML parses the DOCTYPE as an unknown node, a kind that the tree built above does not
  // contain.
  parsed.Parse("<?xml version=\"1.0\"?><a x='1'><!DOCTYPE odd><b>t</b><c><d/></c></a>");
  ASSERT_FALSE(parsed.Error()) << parsed.ErrorDesc();
  ExpectSameAsLibrary(parsed, "parsed, with an unknown node");
}

TEST(PrintTinyXml, EscapesAttributesAndTextAsTheLibraryDoes) {
  // TinyXML passes text that starts like a hexadecimal reference, "&#x", through without escaping
  // its '&'. The list therefore has complete, cut-off and doubled references beside the ordinary
  // special characters.
  const char* const values[] = {
      "",   "plain", "a&b",      "<>",   "say \"hi\"", "it's",        "\"'",  "\x01\x1f\t\n", "&#x41;",  "&#x41", "&#x",
      "&#", "x&#x",  "&#x;&#x;", "&#xA", "&#x1;&",     "caf\xc3\xa9", "\x7f", "a&#x20;b&c",   "&&#x41;",
  };
  for (const char* value : values) {
    TiXmlElement element("E");
    element.SetAttribute("a", value);
    // Attribute names are escaped as well. The prefix keeps the name from being empty for the
    // first value and distinct from "a".
    element.SetAttribute(std::string("n&<") + value, "v");
    element.LinkEndChild(new TiXmlText(value));
    ExpectSameAsLibrary(element, std::string("value [") + value + "]");
  }
}

TEST(PrintTinyXml, MatchesTheLibraryOnRandomMarkupText) {
  // The bytes \xc3 and \xa9 are drawn one at a time, so broken UTF-8 sequences come up as well as
  // whole ones.
  const std::string alphabet = "&#x;<>\"'aZ09 \x01\x1f\n\xc3\xa9";
  std::mt19937 random(20260117);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    for (int n = length(random); n > 0; --n) value += alphabet[pick(random)];
    TiXmlElement element("E");
    element.SetAttribute("v", value);
    auto* child = static_cast<TiXmlElement*>(element.LinkEndChild(new TiXmlElement("T")));
    child->LinkEndChild(new TiXmlText(value));
    ExpectSameAsLibrary(element, "[" + value + "]");
    // Stops at the first value that differs, which would otherwise be buried under the failures of
    // later rounds.
    if (HasFailure()) break;
  }
}

}  // namespace
