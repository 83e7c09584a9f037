// The analytics model: type names, supported descriptions and their refresh, rule options, and the rules
// and modules a read creates, confirms and drops.
#include <gtest/gtest.h>

#include "analytics/cell_motion.h"
#include "analytics/motion_region.h"
#include "model_fixture.h"
#include "settings/camera_config.h"

namespace {

using analytics_test::CellLayoutElement;
using analytics_test::Simple;

TEST(AnalyticsTypeNames, RulesAndModules) {
  const struct {
    const char* name;
    uint32_t type;
  } rules[] = {{"tt:CellMotionDetector", 1},
               {"vendor:CellMotionDetector", 1},
               {"MotionRegionDetector", 9},
               {"tt:LineDetector", 7},
               {"vendor:LineDetector", 0},
               {"ttr:RadiometryTemperatureRule", 13},
               {"tt:Unknown", 0}};
  for (const auto& c : rules) EXPECT_EQ(ov::RuleTypeFromName(c.name), c.type) << c.name;
  const struct {
    const char* name;
    uint32_t type;
  } modules[] = {{"tt:AudioEngine", 1},        {"tt:CellMotionEngine", 2}, {"x:CellMotion", 2}, {"", 2},
                 {"tt:MotionRegionEngine", 3}, {"tt:TamperingEngine", 11}, {"tt:Other", 0}};
  for (const auto& c : modules) EXPECT_EQ(ov::ModuleTypeFromName(c.name), c.type) << c.name;
  EXPECT_EQ(ov::ModuleTypeOfRule(1), 2u);
  EXPECT_EQ(ov::ModuleTypeOfRule(9), 3u);
  EXPECT_EQ(ov::ModuleTypeOfRule(14), 0u);
}

class ConfigurationTest : public ::testing::Test {
 protected:
  tessera::settings::CameraConfig camera{[](tessera::host::LogLevel, const char*) {}};
  analytics_test::SoapFixture soap;
  ov::AnalyticsConfiguration model{&camera, nullptr, "VA", "VA", {640, 480}};
};

TEST_F(ConfigurationTest, SupportedRulesRefreshAndMotionTopics) {
  const std::string content =
      "<tt:Parameters><tt:SimpleItemDescription Name=\"ActiveCells\" Type=\"xs:base64Binary\"/></tt:Parameters>"
      "<tt:Messages><tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" "
      "Type=\"tt:ReferenceToken\"/><tt:SimpleItemDescription Name=\"Rule\" Type=\"xs:string\"/></tt:Source>"
      "<tt:Data><tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/></tt:Data>"
      "<tt:ParentTopic>tns1:RuleEngine/CellMotionDetector/Motion</tt:ParentTopic></tt:Messages>"
      "<tt:Messages><tt:ParentTopic>tns1:</tt:ParentTopic></tt:Messages>";
  EXPECT_TRUE(model.LoadSupportedRules(soap.Description("tt:CellMotionDetector", "maxInstances=\"x\"", content)));
  EXPECT_FALSE(model.LoadSupportedRules(soap.Description("tt:CellMotionDetector", "", content)));
  const ov::RuleDescription* description = model.FindRuleDescription(1);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->maxInstances, 1);
  ASSERT_EQ(description->parameters.size(), 1u);
  ASSERT_EQ(camera.CameraMotionTopics().size(), 1u);
  const tessera::settings::MotionTopic& topic = camera.CameraMotionTopics()[0];
  EXPECT_EQ(topic.name, "RuleEngine/CellMotionDetector/Motion/");
  EXPECT_EQ(topic.sourceNames, std::vector<std::string>{"VideoSourceConfigurationToken"});
  EXPECT_EQ(topic.dataName, "IsMotion");
  EXPECT_EQ(topic.onValue, "true");

  // A changed type counts; a description the answer no longer lists goes without counting.
  EXPECT_TRUE(model.LoadSupportedRules(soap.Description(
      "tt:CellMotionDetector", "",
      "<tt:Parameters><tt:SimpleItemDescription Name=\"ActiveCells\" Type=\"xs:string\"/></tt:Parameters>")));
  EXPECT_FALSE(model.LoadSupportedRules(soap.Description("tt:CellMotionDetector", "", "<tt:Parameters/>")));
  EXPECT_TRUE(description->parameters.empty());
  EXPECT_FALSE(model.LoadSupportedRules(soap.Description("tt:Unknown", "", "<tt:Parameters/>")));
  EXPECT_FALSE(model.LoadSupportedRules(nullptr));
}

TEST_F(ConfigurationTest, RuleOptionsNeedTheRegionDescriptionFirst) {
  const std::string options =
      "<axt:MotionRegionConfigOptions><axt:MaxRegions>4</axt:MaxRegions><axt:DisarmSupport>true</axt:DisarmSupport>"
      "</axt:MotionRegionConfigOptions>";
  EXPECT_FALSE(model.LoadRuleOptions(soap.Options("MotionRegion", options)));
  EXPECT_EQ(model.FindRuleOptions(9), nullptr);
  model.LoadSupportedRules(soap.Description("tt:MotionRegionDetector", "maxInstances=\"3\"", "<tt:Parameters/>"));
  EXPECT_FALSE(model.LoadRuleOptions(soap.Options("Other", options)));
  ASSERT_TRUE(model.LoadRuleOptions(soap.Options("MotionRegion", options)));
  EXPECT_EQ(model.FindRuleOptions(9)->maxRegions, 4);
  EXPECT_TRUE(model.FindRuleOptions(9)->disarmSupport);
  // A limit that is no number leaves the one read before.
  EXPECT_FALSE(model.LoadRuleOptions(soap.Options("MotionRegion", "<axt:MaxRegions>many</axt:MaxRegions>")));
  EXPECT_EQ(model.FindRuleOptions(9)->maxRegions, 4);
}

TEST_F(ConfigurationTest, ReadsCreateConfirmAndDropRules) {
  analytics_test::DescribeCellMotion(soap, model);
  tt__AnalyticsEngineConfiguration engines;
  engines.AnalyticsModule.push_back(
      soap.Config("MyCellMotion", "tt:CellMotionEngine", Simple("Sensitivity", "60") + CellLayoutElement("8", "6")));
  engines.AnalyticsModule.push_back(soap.Config("Tamper", "tt:TamperEngine", ""));
  EXPECT_TRUE(model.LoadModules(&camera, &engines));
  EXPECT_EQ(model.ModulesOfTypeOrAll(ov::kModuleAll).size(), 1u);
  EXPECT_TRUE(model.ModulesOfType(ov::kModuleAll).empty());
  EXPECT_EQ(camera.GetMotionModuleName(), "MyCellMotion");

  tt__RuleEngineConfiguration rules;
  rules.Rule.push_back(soap.Config("MyMotion", "tt:CellMotionDetector", Simple("ActiveCells", "/v/+8A==")));
  rules.Rule.push_back(soap.Config("Line", "tt:LineDetector", ""));
  EXPECT_TRUE(model.LoadRules(&camera, &rules));
  EXPECT_EQ(model.RuleNamesOfType(1), std::vector<std::string>{"MyMotion"});
  EXPECT_EQ(model.AllRules().size(), 1u);
  EXPECT_EQ(camera.GetMotionRuleName(), "MyMotion");
  auto* rule = dynamic_cast<ov::CellMotionDetectorRule*>(model.FindRule("MyMotion"));
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->module, model.FindModule("MyCellMotion"));
  EXPECT_EQ(rule->GetActiveCells(), "/v/+8A==");
  EXPECT_EQ(rule->changeState, ov::Fresh);

  // Listed again: confirmed and kept even when marked deleted; not listed: a deleted rule goes.
  model.MarkRuleDeleted("MyMotion");
  model.LoadRules(&camera, &rules);
  ASSERT_NE(model.FindRule("MyMotion"), nullptr);
  EXPECT_EQ(model.FindRule("MyMotion")->changeState, ov::Confirmed);
  model.MarkRuleDeleted("MyMotion");
  tt__RuleEngineConfiguration none;
  model.LoadRules(&camera, &none);
  EXPECT_EQ(model.FindRule("MyMotion"), nullptr);
}

TEST_F(ConfigurationTest, ChangeStatesOfTheStreamsChanges) {
  model.LoadSupportedRules(soap.Description("tt:MotionRegionDetector", "", "<tt:Parameters/>"));
  auto first = std::make_shared<ov::MotionRegionDetectorRule>(&model, "Region_1");
  model.AddRule(first);
  EXPECT_EQ(first->changeState, ov::Create);
  auto duplicate = std::make_shared<ov::MotionRegionDetectorRule>(&model, "Region_1");
  model.AddRule(duplicate);
  EXPECT_EQ(model.FindRule("Region_1"), first.get());
  model.ReplaceRule(duplicate);
  EXPECT_EQ(model.FindRule("Region_1"), duplicate.get());
  EXPECT_EQ(duplicate->changeState, ov::Modify);
  model.ReplaceRule(std::make_shared<ov::MotionRegionDetectorRule>(&model, "Region_2"));
  EXPECT_EQ(model.FindRule("Region_2"), nullptr);
  EXPECT_EQ(model.MarkRuleDeleted("Region_3"), nullptr);
}

TEST_F(ConfigurationTest, AModuleWithoutADescriptionIsDescribedAsFixed) {
  tt__AnalyticsEngineConfiguration engines;
  engines.AnalyticsModule.push_back(soap.Config("Regions", "tt:MotionRegionEngine", ""));
  EXPECT_TRUE(model.LoadModules(&camera, &engines));
  const ov::ModuleDescription* description = model.FindModuleDescription(3);
  ASSERT_NE(description, nullptr);
  EXPECT_TRUE(description->fixed);
  EXPECT_EQ(description->maxInstances, 1);
  EXPECT_NE(dynamic_cast<ov::MotionRegionDetectorEngine*>(model.FindModuleOfType(3)), nullptr);
}

}  // namespace
