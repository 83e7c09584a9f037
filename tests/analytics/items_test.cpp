// Analytics items: type names, the values made from a camera's text and the updates of later reads.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "analytics/configuration.h"
#include "analytics/items.h"
#include "soapH.h"

namespace {

using ov::SimpleItemDescription;

_tt__ItemList_SimpleItem Simple(const std::string& name, const std::string& value) {
  _tt__ItemList_SimpleItem item;
  item.Name = name;
  item.Value = value;
  return item;
}

TEST(ItemTypeFromName, LocalPartOrAPieceOfBase64Binary) {
  const struct {
    const char* text;
    ov::ItemType type;
  } cases[] = {{"xs:boolean", ov::kItemBoolean},
               {"xsd:integer", ov::kItemInteger},
               {"string", ov::kItemString},
               {"tt:ReferenceToken", ov::kItemReferenceToken},
               {"xs:base64Binary", ov::kItemBase64Binary},
               {"xs:Binary", ov::kItemBase64Binary},
               {"", ov::kItemBase64Binary},
               {"xs:float", ov::kItemInvalid},
               {"xs:Integer", ov::kItemInvalid}};
  for (const auto& c : cases) EXPECT_EQ(ov::ItemTypeFromName(c.text), c.type) << c.text;
}

TEST(CreateSimpleItem, ReadsTheValueOfTheDescribedType) {
  const SimpleItemDescription integer("N", "xs:integer");
  const struct {
    const char* text;
    int32_t value;
  } integers[] = {{"7 apples", 7}, {"abc", 0}, {"2147483648", 0}, {"  -12", -12}, {"-2147483648", -2147483648}};
  for (const auto& c : integers) {
    auto item = ov::CreateSimpleItem("N", integer, c.text);
    ASSERT_NE(dynamic_cast<ov::SimpleIntItem*>(item.get()), nullptr);
    EXPECT_EQ(static_cast<ov::SimpleIntItem&>(*item).value, c.value) << c.text;
  }
  // Letter case is ignored; a text that is no boolean makes a false item.
  const SimpleItemDescription boolean("B", "xs:boolean");
  for (const auto& [text, value] : {std::pair{"true", true},
                                    {"True", true},
                                    {"TRUE", true},
                                    {"1", true},
                                    {"yes", false},
                                    {"false", false},
                                    {"0", false}}) {
    auto item = ov::CreateSimpleItem("B", boolean, text);
    EXPECT_EQ(dynamic_cast<ov::SimpleBoolItem&>(*item).value, value) << text;
  }
  EXPECT_EQ(ov::CreateSimpleItem("F", SimpleItemDescription("F", "xs:float"), "1.5"), nullptr);
  auto binary = ov::CreateSimpleItem("S", SimpleItemDescription("S", "xs:Binary"), "AAD8AA==");
  EXPECT_EQ(dynamic_cast<ov::SimpleStringItem&>(*binary).value, "AAD8AA==");
}

TEST(SimpleItemUpdate, ChangesOnlyForANewValue) {
  const ov::AnalyticsConfiguration model(nullptr, nullptr, "A", "A", {});
  ov::SimpleIntItem integer("N", "xs:integer", 0);
  const struct {
    const char* text;
    bool changed;
    int32_t value;
  } integers[] = {{"0", false, 0}, {"abc", true, 1},        {"1", false, 1}, {"7 apples", true, 7},
                  {"7", false, 7}, {"2147483648", true, 1}, {"01", true, 1}};
  for (const auto& c : integers) {
    EXPECT_EQ(integer.UpdateFromSimpleItem(model, nullptr, Simple("N", c.text)), c.changed) << c.text;
    EXPECT_EQ(integer.value, c.value) << c.text;
  }
  // "yes" is no boolean: it keeps the value instead of inverting it on every read.
  ov::SimpleBoolItem boolean("B", "xs:boolean", false);
  const struct {
    const char* text;
    bool changed;
    bool value;
  } booleans[] = {{"0", false, false},  {"FALSE", false, false}, {"yes", false, false}, {"TRUE", true, true},
                  {"yes", false, true}, {"1", false, true},      {"0", true, false}};
  for (const auto& c : booleans) {
    EXPECT_EQ(boolean.UpdateFromSimpleItem(model, nullptr, Simple("B", c.text)), c.changed) << c.text;
    EXPECT_EQ(boolean.value, c.value) << c.text;
  }
  ov::SimpleStringItem text("S", "xs:string", "a");
  EXPECT_FALSE(text.UpdateFromSimpleItem(model, nullptr, Simple("S", "a")));
  EXPECT_TRUE(text.UpdateFromSimpleItem(model, nullptr, Simple("S", "b")));
}

TEST(SimpleItemWrite, NameAndValueText) {
  ov::OwnerList owners;
  _tt__ItemList_SimpleItem out;
  ASSERT_TRUE(ov::SimpleIntItem("N", "xs:integer", -5).WriteSimpleItem(nullptr, owners, out));
  EXPECT_EQ(out.Name, "N");
  EXPECT_EQ(out.Value, "-5");
  ASSERT_TRUE(ov::SimpleBoolItem("B", "xs:boolean", true).WriteSimpleItem(nullptr, owners, out));
  EXPECT_EQ(out.Value, "true");

  const ov::AnalyticsConfiguration model(nullptr, nullptr, "A", "A", {});
  TiXmlElement element("Channel");
  const SimpleItemDescription description("Sensitivity", "xs:integer");
  ov::SimpleIntItem("Sensitivity", "xs:integer", 42).WriteHostXml(model, &description, element);
  EXPECT_STREQ(element.Attribute("Sensitivity"), "42");
}

}  // namespace
