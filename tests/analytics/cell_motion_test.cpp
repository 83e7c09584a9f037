// Cell motion: the engine's sensitivity and grid, the rule's parameters and active cells, and the entries
// written back to the camera.
#include <gtest/gtest.h>

#include "analytics/cell_motion.h"
#include "model_fixture.h"

namespace {

using analytics_test::CellLayoutElement;
using analytics_test::Simple;
using ov::CellMotionDetectorEngine;
using ov::CellMotionDetectorRule;

class CellMotionTest : public ::testing::Test {
 protected:
  CellMotionTest() { analytics_test::DescribeCellMotion(soap, model); }

  std::unique_ptr<CellMotionDetectorEngine> Engine(const std::string& parameters) {
    auto engine = std::make_unique<CellMotionDetectorEngine>(&model, "Engine");
    engine->Load(model, *soap.Config("Engine", "tt:CellMotionEngine", parameters));
    return engine;
  }
  // The values of the SimpleItems of a built entry, by name, in order.
  static std::vector<std::pair<std::string, std::string>> Written(const tt__Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : config.Parameters->SimpleItem) out.emplace_back(item.Name, item.Value);
    return out;
  }

  analytics_test::SoapFixture soap;
  ov::AnalyticsConfiguration model{nullptr, nullptr, "VA", "VA", {640, 480}};
};

TEST_F(CellMotionTest, EngineTakesTheFirstSensitivityAndTheLayout) {
  auto engine = Engine(Simple("Sensitivity", "60") + Simple("Sensitivity", "20") + CellLayoutElement("22", "18"));
  EXPECT_EQ(engine->GetSensitivity(), 60);
  const ov::CellLayout& layout = engine->Layout()->layout;
  EXPECT_EQ(layout.columns, 22);
  EXPECT_EQ(layout.rows, 18);
  EXPECT_DOUBLE_EQ(layout.translateX, -1.0);
  EXPECT_DOUBLE_EQ(layout.scaleY, 0.333333);

  // A second read replaces the layout item instead of adding one.
  engine->Load(model, *soap.Config("Engine", "tt:CellMotionEngine", CellLayoutElement("8", "6")));
  EXPECT_EQ(engine->items.size(), 2u);
  EXPECT_EQ(engine->Layout()->layout.columns, 8);
}

TEST_F(CellMotionTest, EngineSensitivityTexts) {
  const struct {
    const char* name;
    const char* value;
    int32_t held;
  } cases[] = {{"Sensitivity", "abc", 1}, {"Sensitivity", "4294967296", 1}, {"sensitivity", "60", -1}};
  for (const auto& c : cases) EXPECT_EQ(Engine(Simple(c.name, c.value))->GetSensitivity(), c.held) << c.value;
}

TEST_F(CellMotionTest, LayoutWithoutTranslateKeepsTheDefaults) {
  auto engine = Engine(
      "<tt:ElementItem Name=\"Layout\"><tt:CellLayout Columns=\"8\"><tt:Transformation><tt:Scale x=\"2\" y=\"2\"/>"
      "</tt:Transformation></tt:CellLayout></tt:ElementItem>");
  const ov::CellLayout& layout = engine->Layout()->layout;
  EXPECT_EQ(layout.rows, -1);
  EXPECT_EQ(layout.columns, -1);
  EXPECT_DOUBLE_EQ(layout.scaleX, 1.0);
}

// The engine holds the camera's units: writing it back without a host change sends the camera's own value.
TEST_F(CellMotionTest, EngineWritesItsSensitivityInTheCamerasUnits) {
  ov::OwnerList owners;
  auto engine = Engine(Simple("Sensitivity", "60") + CellLayoutElement("8", "6"));
  tt__Config config;
  ASSERT_TRUE(engine->Build(soap.context, owners, config));
  EXPECT_EQ(config.Type, "tt:CellMotionEngine");
  EXPECT_EQ(Written(config), (std::vector<std::pair<std::string, std::string>>{{"Sensitivity", "60"}}));
  engine->SetSensitivity(3);
  EXPECT_EQ(engine->GetSensitivity(), 30);
  tt__Config changed;
  engine->Build(soap.context, owners, changed);
  EXPECT_EQ(Written(changed), (std::vector<std::pair<std::string, std::string>>{{"Sensitivity", "30"}}));

  auto without = Engine(CellLayoutElement("8", "6"));
  without->SetSensitivity(5);
  tt__Config none;
  EXPECT_TRUE(without->Build(soap.context, owners, none));
  EXPECT_TRUE(none.Parameters->SimpleItem.empty());
}

TEST_F(CellMotionTest, RuleMakesItsMaskOnceTheEngineHasALayout) {
  auto engine = Engine(Simple("Sensitivity", "60"));
  CellMotionDetectorRule rule(&model, "Rule");
  rule.module = engine.get();
  const std::string parameters = Simple("MinCount", "5") + Simple("ActiveCells", "/v/+8A==") + Simple("Unknown", "1");
  rule.Load(model, *soap.Config("Rule", "tt:CellMotionDetector", parameters));
  EXPECT_EQ(rule.GetActiveCells(), "");
  EXPECT_FALSE(rule.SetAllCellsActive());
  EXPECT_FALSE(rule.SetCellsFromHostMask("____"));

  engine->Load(model, *soap.Config("Engine", "tt:CellMotionEngine", CellLayoutElement("8", "6")));
  rule.Load(model, *soap.Config("Rule", "tt:CellMotionDetector", parameters));
  EXPECT_EQ(rule.GetActiveCells(), "/v/+8A==");
  EXPECT_EQ(rule.items.size(), 2u);
  // A text the mask refuses still finds the mask item.
  EXPECT_TRUE(rule.SetActiveCells("AAAA"));
  EXPECT_EQ(rule.GetActiveCells(), "/v/+8A==");
  ASSERT_TRUE(rule.SetCellsFromHostMask("____    "));
  EXPECT_EQ(rule.GetActiveCells(), "/v/+AA==");
}

// An element item written as a SimpleItem has an empty name and value, which cameras refuse.
TEST_F(CellMotionTest, RuleWritesItsSimpleItemsAlone) {
  auto engine = Engine(CellLayoutElement("8", "6"));
  CellMotionDetectorRule rule(&model, "Rule");
  rule.module = engine.get();
  rule.Load(model, *soap.Config("Rule", "tt:CellMotionDetector",
                                Simple("MinCount", "5") + Simple("ActiveCells", "/v/+8A==") +
                                    "<tt:ElementItem Name=\"MotionRegion\"><MotionRegionConfig><tt:Polygon/>"
                                    "</MotionRegionConfig></tt:ElementItem>"));
  ASSERT_EQ(rule.items.size(), 3u);
  ov::OwnerList owners;
  tt__Config config;
  ASSERT_TRUE(rule.Build(soap.context, owners, config));
  EXPECT_EQ(config.Type, "tt:CellMotionDetector");
  EXPECT_EQ(config.Name, "Rule");
  EXPECT_EQ(Written(config),
            (std::vector<std::pair<std::string, std::string>>{{"MinCount", "5"}, {"ActiveCells", "/v/+8A=="}}));
  EXPECT_TRUE(config.Parameters->ElementItem.empty());

  CellMotionDetectorRule undescribed(&model, "Other");
  undescribed.type = 5;
  tt__Config empty;
  EXPECT_FALSE(undescribed.Build(soap.context, owners, empty));
  EXPECT_TRUE(empty.Parameters->SimpleItem.empty());
}

}  // namespace
