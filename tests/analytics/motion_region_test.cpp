// Motion regions: the region element read and written, its host rectangle and the picture sizes that
// would divide by zero.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tinyxml.h>

#include "analytics/motion_region.h"
#include "model_fixture.h"

namespace {

using ov::MotionRegionDetectorItem;
using ov::MotionRegionDetectorRule;

// Attributes and points go in as raw XML, so a test can leave an attribute out or give it a value
// that is no number. The polygon is the first child of the configuration element, which is where
// the rule expects it.
std::string Region(const std::string& attributes, const std::string& points) {
  return "<tt:ElementItem Name=\"MotionRegion\"><axt:MotionRegionConfig " + attributes + "><tt:Polygon>" + points +
         "</tt:Polygon></axt:MotionRegionConfig></tt:ElementItem>";
}

// The corners are the outermost pixels of a 1920 x 1080 picture, so the largest coordinates are
// 1919 and 1079. They run top left, bottom left, bottom right, top right, the same order in which
// MakeRectanglePolygon returns its corners.
constexpr const char* kFullFrame =
    "<tt:Point x=\"0\" y=\"0\"/><tt:Point x=\"0\" y=\"1079\"/><tt:Point x=\"1919\" y=\"1079\"/>"
    "<tt:Point x=\"1919\" y=\"0\"/>";

class MotionRegionTest : public ::testing::Test {
 protected:
  MotionRegionTest() {
    model.LoadSupportedRules(soap.Description(
        "tt:MotionRegionDetector", "maxInstances=\"4\"",
        "<tt:Parameters><tt:ElementItemDescription Name=\"MotionRegion\" Type=\"axt:MotionRegionConfig\"/>"
        "</tt:Parameters>"));
  }
  // The record takes its name from the rule and is allocated on the fixture's soap context, so it
  // stays valid until the fixture is destroyed.
  bool Load(MotionRegionDetectorRule& rule, const std::string& parameters) {
    return rule.Load(model, *soap.Config(rule.name, "tt:MotionRegionDetector", parameters));
  }
  void DescribeOptions(bool disarm) {
    model.LoadRuleOptions(
        soap.Options("MotionRegion", std::string("<axt:MaxRegions>2</axt:MaxRegions><axt:DisarmSupport>") +
                                         (disarm ? "true" : "false") + "</axt:DisarmSupport>"));
  }

  analytics_test::SoapFixture soap;
  // Declared before the model because the model is given its address; the reverse order of
  // destruction then keeps the picture alive for as long as the model.
  ov::StreamPictureSize picture{1920, 1080};
  ov::AnalyticsConfiguration model{nullptr, &picture, "VA", "VA", {1920, 1080}};
};

// Load returns whether a region was added. An element with Armed="false" is dropped if the options
// report disarm support or if no options were loaded; with support reported as false the attribute
// is ignored and the region is added. The comparison is exact, so "False" does not disarm.
TEST_F(MotionRegionTest, ArmedIsReadOnlyWhereTheCameraCanDisarm) {
  const struct {
    std::optional<bool> disarmSupport;
    const char* armed;
    bool added;
  } cases[] = {{true, "false", false},
               {false, "false", true},
               {std::nullopt, "false", false},
               {true, "False", true},
               {true, "true", true}};
  for (const auto& c : cases) {
    // Each case gets its own model, since options loaded for an earlier case would otherwise still
    // apply to the case that has none.
    ov::AnalyticsConfiguration fresh(nullptr, &picture, "VA", "VA", {1920, 1080});
    fresh.LoadSupportedRules(soap.Description("tt:MotionRegionDetector", "", "<tt:Parameters/>"));
    // An empty optional loads no options at all, which is a different case from options that say
    // DisarmSupport is false: the first honours Armed="false", the second does not.
    if (c.disarmSupport) {
      fresh.LoadRuleOptions(soap.Options(
          "MotionRegion",
          std::string("<axt:DisarmSupport>") + (*c.disarmSupport ? "true" : "false") + "</axt:DisarmSupport>"));
    }
    MotionRegionDetectorRule rule(&fresh, "R");
    EXPECT_EQ(rule.Load(fresh, *soap.Config("R", "tt:MotionRegionDetector",
                                            Region(std::string("Armed=\"") + c.armed + "\"", kFullFrame))),
              c.added)
        << c.armed;
    EXPECT_EQ(rule.Region() != nullptr, c.added) << c.armed;
  }
}

// The configuration element is present and well formed, but its first child is no polygon, so Load
// reports failure and leaves no empty region behind.
TEST_F(MotionRegionTest, AFirstChildOtherThanAPolygonIsNoRegion) {
  MotionRegionDetectorRule rule(&model, "R");
  EXPECT_FALSE(Load(rule,
                    "<tt:ElementItem Name=\"MotionRegion\"><axt:MotionRegionConfig><tt:Other/>"
                    "</axt:MotionRegionConfig></tt:ElementItem>"));
  EXPECT_EQ(rule.Region(), nullptr);
}

// Host coordinates run from 0 to 10000 across the picture and are scaled by the last pixel, not by
// the pixel count: x = 1919 gives 1919 / 1919 * 10000 = 10000. Sensitivity changes from a fraction
// to a percentage, 0.5 to 50, and appears both on Motion and in its Option.
TEST_F(MotionRegionTest, ReportsTheRegionAsAHostRectangle) {
  MotionRegionDetectorRule rule(&model, "R");
  ASSERT_TRUE(Load(rule, Region("Sensitivity=\"0.5\"", kFullFrame)));
  TiXmlElement channel("Channel");
  rule.Region()->WriteHostXml(model, nullptr, channel);
  const TiXmlElement* motion = channel.FirstChildElement("Motion");
  ASSERT_NE(motion, nullptr);
  for (const auto& [name, value] : {std::pair{"Exclude", "0"},
                                    {"Sensitivity", "50"},
                                    {"Top", "0"},
                                    {"Left", "0"},
                                    {"Bottom", "10000"},
                                    {"Right", "10000"}}) {
    EXPECT_STREQ(motion->Attribute(name), value) << name;
  }
  const TiXmlElement* option = motion->FirstChildElement("Option");
  ASSERT_NE(option, nullptr);
  EXPECT_STREQ(option->Attribute("Value"), "50");
  EXPECT_STREQ(option->Attribute("Enable"), "1");

  MotionRegionDetectorItem fine;
  // The percentage is cut off, not rounded: 0.999 * 100 is 99.9 and is written as 99.
  fine.SetSensitivity(0.999f);
  TiXmlElement other("Channel");
  fine.WriteHostXml(model, nullptr, other);
  EXPECT_STREQ(other.FirstChildElement("Motion")->Attribute("Sensitivity"), "99");
}

TEST_F(MotionRegionTest, HostRectangleAndPolygonBothWays) {
  const auto polygon = ov::MakeRectanglePolygon({0, 0, 10000, 10000}, picture);
  ASSERT_TRUE(polygon.has_value());
  EXPECT_EQ(*polygon, (ov::Polygon{{0, 0}, {0, 1079}, {1919, 1079}, {1919, 0}}));
  EXPECT_EQ(ov::PolygonBounds(*polygon, picture), (ov::HostRectangle{0, 0, 10000, 10000}));
  // Without points the bounds keep the starting values of a minimum and maximum search, an
  // inverted rectangle whose left and top are 10000 and whose right and bottom are 0. It is still
  // a value, unlike the result for an unusable picture size.
  EXPECT_EQ(ov::PolygonBounds({}, picture), (ov::HostRectangle{10000, 10000, 0, 0}));
  // The fields are left, top, right, bottom. The lower bound from x = -1e30 ends at the smallest
  // 32-bit integer, not at 0, while the upper bounds from 1e300 and 5e29 stop at 10000.
  EXPECT_EQ(ov::PolygonBounds({{-1e30, 5e29}, {1e300, 0}}, picture), (ov::HostRectangle{-2147483648, 0, 10000, 10000}));
  // One pixel or none: the conversions would divide by zero, so there are none.
  for (const ov::StreamPictureSize size : {ov::StreamPictureSize{1, 1080}, {1920, 1}, {0, 0}, {-5, 1080}}) {
    EXPECT_FALSE(ov::MakeRectanglePolygon({0, 0, 10000, 10000}, size).has_value());
    EXPECT_FALSE(ov::PolygonBounds(*polygon, size).has_value());
  }
}

TEST_F(MotionRegionTest, NumbersThatAreNoNumbersCountAsZero) {
  MotionRegionDetectorRule rule(&model, "R");
  // Bad coordinates do not drop their point: "inf", "abc" and the missing y each become 0, so both
  // points remain. The value 1e30 is finite and is kept as it is.
  ASSERT_TRUE(Load(rule, Region("Sensitivity=\"NaN\"", "<tt:Point x=\"inf\" y=\"1e30\"/><tt:Point x=\"abc\"/>")));
  const MotionRegionDetectorItem& region = *rule.Region();
  EXPECT_EQ(region.sensitivity, 0.0f);
  ASSERT_EQ(region.polygon->size(), 2u);
  EXPECT_EQ(region.polygon->at(0), (ov::Point{0.0, 1e30}));
  EXPECT_EQ(region.polygon->at(1), (ov::Point{0.0, 0.0}));

  // A sensitivity beyond the single-precision range is no number either, and is written back as 0.
  MotionRegionDetectorRule beyond(&model, "B");
  // The largest finite float is about 3.4e38, so -1e39 would turn into an infinity if it were
  // simply narrowed.
  ASSERT_TRUE(Load(beyond, Region("Sensitivity=\"-1e39\"", kFullFrame)));
  EXPECT_EQ(beyond.Region()->sensitivity, 0.0f);
  ov::OwnerList owners;
  tt__Config config;
  ASSERT_TRUE(beyond.Build(soap.context, owners, config));
  const std::string xml = soap.Write(config);
  EXPECT_NE(xml.find("Sensitivity=\"0.000000\""), std::string::npos) << xml;

  MotionRegionDetectorItem huge;
  // A value set directly does not pass through the text parsing, and 1e30 is a finite float, so it
  // is kept. As a percentage it is 1e32, which the host XML limits to the largest 32-bit integer.
  huge.SetSensitivity(1e30f);
  TiXmlElement channel("Channel");
  huge.WriteHostXml(model, nullptr, channel);
  EXPECT_STREQ(channel.FirstChildElement("Motion")->Attribute("Sensitivity"), "2147483647");
}

TEST_F(MotionRegionTest, BuildsTheRegionWithItsPointsReversed) {
  MotionRegionDetectorRule rule(&model, "R");
  MotionRegionDetectorItem item = ov::MakeMotionRegionItem(0.5f, {{10.7, 20.2}, {30, 40}});
  rule.SetRegionItem(item);
  // Setting the item a second time must replace the first one; the rule holds a single region.
  rule.SetRegionItem(item);
  EXPECT_EQ(rule.items.size(), 1u);
  ov::OwnerList owners;
  tt__Config config;
  ASSERT_TRUE(rule.Build(soap.context, owners, config));
  const std::string xml = soap.Write(config);
  EXPECT_NE(xml.find("Type=\"tt:MotionRegionDetector\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Sensitivity=\"0.500000\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Armed=\"true\""), std::string::npos) << xml;
  // Build writes the last point first and cuts the coordinates to whole numbers, so {10.7, 20.2}
  // comes second and reads 10 and 20.
  const std::size_t first = xml.find("x=\"30\" y=\"40\"");
  const std::size_t second = xml.find("x=\"10\" y=\"20\"");
  ASSERT_NE(first, std::string::npos) << xml;
  ASSERT_NE(second, std::string::npos) << xml;
  EXPECT_LT(first, second);

  // Read back, the written element gives the same region.
  MotionRegionDetectorRule copy(&model, "R");
  // Read adds its own root element with the namespaces, so only the text from the parameters up to
  // the closing root tag is passed on.
  tt__Config* parsed =
      soap.Read(soap_new_tt__Config(soap.context), "tt:Config", "Name=\"R\" Type=\"tt:MotionRegionDetector\"",
                xml.substr(xml.find("<tt:Parameters"), xml.rfind("</tt:Config>") - xml.find("<tt:Parameters")),
                soap_read_tt__Config);
  ASSERT_NE(parsed, nullptr) << xml;
  ASSERT_TRUE(copy.Load(model, *parsed));
  // Load keeps the order of the text and does not reverse it back, so the copy holds the points in
  // written order with their whole-number coordinates.
  EXPECT_EQ(copy.Region()->polygon, (ov::Polygon{{30, 40}, {10, 20}}));
}

TEST_F(MotionRegionTest, EngineReadsItsSensitivityAndTransformation) {
  model.LoadSupportedModules(soap.Description("tt:MotionRegionEngine", "", "<tt:Parameters/>"));
  ov::MotionRegionDetectorEngine engine(&model, "E");
  ASSERT_TRUE(engine.Load(model, *soap.Config("E", "tt:MotionRegionEngine",
                                              analytics_test::Simple("Sensitivity", "7") +
                                                  "<tt:ElementItem Name=\"Layout\"><tt:Transformation>"
                                                  "<tt:Translate x=\"-1\" y=\"-1\"/><tt:Scale x=\"0.5\"/>"
                                                  "</tt:Transformation></tt:ElementItem>")));
  ASSERT_EQ(engine.items.size(), 2u);
  EXPECT_EQ(ov::FindItem<ov::SimpleIntItem>(engine.items, "Sensitivity")->value, 7);
  const auto* layout = ov::FindItem<ov::MotionRegionDetectorLayoutItem>(engine.items, "Layout");
  ASSERT_NE(layout, nullptr);
  EXPECT_DOUBLE_EQ(layout->translateX, -1.0);
  // Scale gives x but no y, and the factor stays at 1.0 instead of becoming 0.5; Translate has
  // both coordinates and is taken over.
  EXPECT_DOUBLE_EQ(layout->scaleX, 1.0);
}

}  // namespace
