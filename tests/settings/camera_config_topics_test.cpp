#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "settings/camera_config.h"

namespace tessera::settings {
namespace {

using testing::Catalogue;
using testing::LogRecorder;
using testing::MakerItem;

const std::string kCell = "RuleEngine/CellMotionDetector/Motion/";
const std::string kRegion = "RuleEngine/MotionRegionDetector/Motion/";
const std::string kAlarm = "VideoSource/MotionAlarm/";
const std::vector<std::string> kCellPath{"RuleEngine", "CellMotionDetector", "Motion"};
const std::vector<std::string> kInputPath{"Device", "Trigger", "DigitalInput"};

class CameraConfigTopics : public ::testing::Test {
 protected:
  void LoadEntry(std::string_view options, std::string_view members) {
    ASSERT_TRUE(config_.LoadConfigText("Maker", "M1", Catalogue("", MakerItem(options, members))));
  }

  LogRecorder log_;
  CameraConfig config_{log_.Function()};
};

TEST_F(CameraConfigTopics, MergeKeepsOnlyTheCameraTopicsTheEntryNames) {
  LoadEntry("", R"("motion": {"topic": [{"name": "RuleEngine/CellMotionDetector/Motion/",
      "data": {"name": "IsMotion", "on": "true", "off": "false"}, "source": [{"name": "Source"}, {"name": "Rule"}]}]})");
  config_.SetMotionTopics({{kAlarm, "State", "true", "false", {"Source"}}, {kCell, "", "", "", {"Rule", "Other"}}});
  config_.MergeCameraConfig();

  const std::vector<MotionTopic> merged{{kCell, "IsMotion", "true", "false", {"Rule", "Other", "Source"}}};
  EXPECT_EQ(config_.CameraMotionTopics(), merged);
  EXPECT_EQ(config_.GetMotionEngine(), MotionEngine::kCell);
  // Topics the entry does not name stay out later too.
  EXPECT_FALSE(config_.AddMotionTopic({kAlarm, "State"}));
  EXPECT_FALSE(config_.AddMotionTopic({kCell, "IsMotion", "true", "false", {"Source"}}));
  EXPECT_TRUE(config_.AddMotionTopic({kCell, "IsMotion", "1", "false", {}}));
}

TEST_F(CameraConfigTopics, MergePicksTheMotionEngineFromTheTopics) {
  const struct {
    std::vector<std::string> topics;
    bool configuredByEntry;
    MotionEngine engine;
  } cases[] = {
      {{kRegion, kCell}, false, MotionEngine::kRegion},
      {{kRegion, kCell}, true, MotionEngine::kCell},
      {{kCell, kRegion}, false, MotionEngine::kRegion},
      {{kAlarm, kCell}, false, MotionEngine::kCell},
      {{kCell, kAlarm}, false, MotionEngine::kCell},
      {{kAlarm}, false, MotionEngine::kAlarm},
      {{}, false, MotionEngine::kNone},
  };
  for (const auto& c : cases) {
    CameraConfig config(nullptr);
    if (c.configuredByEntry) {
      ASSERT_TRUE(config.LoadConfigText(
          "Maker", "M1", Catalogue("", MakerItem("", R"("motion": {"configuration": {"rule": {"name": "R"}}})"))));
      config.SetCameraMotionRuleName("CameraRule");
    }
    std::vector<MotionTopic> topics;
    for (const auto& name : c.topics) topics.push_back({name});
    config.SetMotionTopics(topics);
    config.MergeCameraConfig();
    EXPECT_EQ(config.GetMotionEngine(), c.engine) << c.topics.size() << " " << c.configuredByEntry;
    if (c.configuredByEntry) {
      EXPECT_EQ(config.GetMotionRuleName(), "R");
    }
  }
}

TEST_F(CameraConfigTopics, MergeWithTheMotionOptionLeavesTheEngineUnset) {
  config_.SetMotionTopics({{kCell}});
  config_.SetParamOverrides({EventType::kUnset, "", MotionEngine::kAlarm});
  config_.MergeCameraConfig();
  config_.SetParamOverrides({});
  EXPECT_EQ(config_.GetMotionEngine(), MotionEngine::kNone);
}

TEST_F(CameraConfigTopics, MergeSettlesEventTypesAndPullPointSettings) {
  AnalyticsCapabilities rules;
  rules.ruleSupport = true;
  config_.SetAnalyticsCapabilities(rules);
  config_.MergeCameraConfig();
  EXPECT_EQ(config_.GetCameraOptions().motionEventType, EventType::kBoth);
  EXPECT_EQ(config_.GetCameraOptions().inputEventType, EventType::kBoth);
  config_.SetAnalyticsCapabilities({});
  config_.MergeCameraConfig();
  EXPECT_EQ(config_.GetMotionEventType().value, EventType::kPull);
  EXPECT_EQ(config_.GetInputEventType(), EventType::kPull);

  // An entry without an event type keeps the camera's; its pull-point settings reach the Camera record.
  LoadEntry(R"({"createpullpoint-wsa-header": "false", "pullpointerror-retry-timeout": 15,
      "pullpoint-message-limit": 40, "pullpoint-xml-canonical": "true", "motion_mask_set": "CreateRulesOnly",
      "event-type-for-input-trigger": "metadata"})", "");
  config_.MergeCameraConfig();
  CameraOptions expected;
  expected.motionEventType = EventType::kPull;
  expected.inputEventType = EventType::kPull;
  expected.createPullPointWsaHeader = false;
  expected.pullPointRetryTimeout = 15;
  expected.pullPointMessageLimit = 40;
  expected.pullPointXmlCanonical = true;
  expected.analyticsConfigMethod = AnalyticsConfigMethod::kCreateRulesOnly;
  EXPECT_TRUE(config_.GetCameraOptions() == expected);
  EXPECT_EQ(config_.GetPullPointRetryTimeout(), 15u);  // without globals only through the merge

  LoadEntry(R"({"event-type-for-motion-detection": "metadata", "motion_mask_set": "other"})", "");
  config_.MergeCameraConfig();
  EXPECT_EQ(config_.GetCameraOptions().motionEventType, EventType::kMetadata);
  EXPECT_EQ(config_.GetCameraOptions().inputEventType, EventType::kMetadata);
  EXPECT_EQ(config_.GetCameraOptions().analyticsConfigMethod, AnalyticsConfigMethod::kCreateRulesOnly);
}

TEST_F(CameraConfigTopics, MergeSettlesTheEventTypesAndNamesTheirSource) {
  const struct {
    const char* name;
    std::optional<std::string> entryOptions;  // no entry for the camera when absent
    bool ruleSupport;
    EventType beforeMerge;  // what the events capabilities stored
    EventType option;
    EventType motion;
    const char* source;
    EventType cameraInput;
  } cases[] = {
      {"no entry", std::nullopt, false, EventType::kAll, EventType::kUnset, EventType::kPull, "Camera", EventType::kPull},
      {"no entry, rules", std::nullopt, true, EventType::kPull, EventType::kUnset, EventType::kBoth, "Camera",
       EventType::kBoth},
      {"entry type", R"({"event-type-for-motion-detection": "metadata"})", true, EventType::kPull, EventType::kUnset,
       EventType::kMetadata, "Camera", EventType::kMetadata},
      {"entry without type keeps the camera's", "{}", true, EventType::kAll, EventType::kUnset, EventType::kAll,
       "Camera", EventType::kAll},
      // The input type follows the motion type, whatever the entry says of inputs.
      {"entry input type", R"({"event-type-for-motion-detection": "pull", "event-type-for-input-trigger": "metadata"})",
       false, EventType::kUnset, EventType::kUnset, EventType::kPull, "Camera", EventType::kPull},
      {"option", R"({"event-type-for-motion-detection": "both"})", false, EventType::kUnset, EventType::kMetadata,
       EventType::kMetadata, "ParamOverride", EventType::kBoth},
  };
  for (const auto& c : cases) {
    CameraConfig config(nullptr);
    if (c.entryOptions) {
      ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", MakerItem(*c.entryOptions))));
    }
    AnalyticsCapabilities capabilities;
    capabilities.ruleSupport = c.ruleSupport;
    config.SetAnalyticsCapabilities(capabilities);
    config.SetMotionEventType(c.beforeMerge);
    config.SetParamOverrides({c.option, "", MotionEngine::kNone});
    config.MergeCameraConfig();
    const auto motion = config.GetMotionEventType();
    EXPECT_EQ(motion.value, c.motion) << c.name;
    EXPECT_STREQ(ConfigSourceName(motion.source), c.source) << c.name;
    EXPECT_EQ(config.GetCameraOptions().inputEventType, c.cameraInput) << c.name;
  }
}

TEST_F(CameraConfigTopics, EventsMatchTheJsonTopicsBeforeTheCamerasOwn) {
  LoadEntry("", R"("motion": {"topic": [{"name": "RuleEngine/CellMotionDetector/Motion/",
      "data": {"name": "IsMotion", "on": "yes", "off": "no"}, "source": [{"name": "VideoSourceConfigurationToken"}]}]},
      "input trigger": {"topic": [{"name": "Device/Trigger/DigitalInput/",
      "data": {"name": "LogicalState", "open": "true", "close": "false"},
      "source": [{"name": "InputToken", "value": "DI_0"}, {"name": "InputToken", "value": "DI_1"}]}]})");
  // What the camera published: a motion alarm the entry does not name, the cell topic with another source,
  // and an input topic of its own.
  config_.SetMotionTopics({{kAlarm, "State", "true", "false", {"Source"}}, {kCell, "IsMotion", "", "", {"Rule"}}});
  config_.SetInputTriggerTopics({{"Device/IO/Port/", "State", "high", "low", {{"Port", "P1", ""}}}});
  config_.MergeCameraConfig();

  const std::vector<std::string> alarmPath{"VideoSource", "MotionAlarm"};
  const std::vector<std::string> portPath{"Device", "IO", "Port"};
  const struct {
    const char* name;
    std::vector<std::string> path;
    std::vector<EventItem> sources;
    std::vector<EventItem> data;
    TopicState motion;
    std::optional<std::string> motionSource;
    bool input;
    InputState inputState;
    int inputIndex;
  } cases[] = {
      {"cell with the entry's values", kCellPath, {{"VideoSourceConfigurationToken", "vsc1"}}, {{"IsMotion", "YES"}},
       kTopicActive, "vsc1", false, kInputNoState, -1},
      {"cell off", kCellPath, {{"Rule", "r1"}}, {{"IsMotion", "no"}}, kTopicInactive, "r1", false, kInputNoState, -1},
      {"cell, unknown value", kCellPath, {}, {{"IsMotion", "maybe"}}, kTopicNoState, std::nullopt, false,
       kInputNoState, -1},
      {"alarm the entry dropped", alarmPath, {{"Source", "S"}}, {{"State", "true"}}, kTopicNoState, std::nullopt,
       false, kInputNoState, -1},
      {"entry input", kInputPath, {{"InputToken", "DI_1"}}, {{"LogicalState", "false"}}, kTopicNoState, std::nullopt,
       true, kInputClosed, 1},
      {"entry input, unknown token", kInputPath, {{"InputToken", "DI_9"}}, {{"LogicalState", "true"}}, kTopicNoState,
       std::nullopt, false, kInputNoState, -1},
      {"camera input under an entry list", portPath, {{"Port", "P1"}}, {{"State", "high"}}, kTopicNoState,
       std::nullopt, false, kInputNoState, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_.GetMotionTopicState(c.path, c.data), c.motion) << c.name;
    EXPECT_EQ(config_.MatchMotionSource(c.path, c.sources), c.motionSource) << c.name;
    InputState state = kInputOpen;
    int index = 5;
    EXPECT_EQ(config_.MatchInputTrigger(c.path, c.sources, c.data, state, index), c.input) << c.name;
    EXPECT_EQ(state, c.inputState) << c.name;
    EXPECT_EQ(index, c.inputIndex) << c.name;
  }
}

TEST_F(CameraConfigTopics, MotionTopicStateFollowsTheLastMatchingDataItem) {
  config_.SetMotionTopics({{kCell, "IsMotion", "Active", "Idle"}});
  config_.MergeCameraConfig();
  const struct {
    std::vector<EventItem> data;
    TopicState state;
  } cases[] = {
      {{{"ismotion", "TRUE"}}, kTopicActive},
      {{{"IsMotion", "active"}}, kTopicActive},
      {{{"IsMotion", "idle"}}, kTopicInactive},
      {{{"IsMotion", "1"}, {"IsMotion", "0"}}, kTopicInactive},
      {{{"IsMotion", "0"}, {"Other", "1"}}, kTopicInactive},
      {{{"IsMotion", "maybe"}}, kTopicNoState},
      {{{"IsMotion", "true"}, {"IsMotion", "maybe"}}, kTopicActive},
      {{{"IsMotio", "true"}}, kTopicNoState},
      {{}, kTopicNoState},
  };
  for (const auto& c : cases) EXPECT_EQ(config_.GetMotionTopicState(kCellPath, c.data), c.state) << c.data.size();

  const std::vector<std::string> otherPath{"RuleEngine", "CellMotionDetector"};
  EXPECT_EQ(config_.GetMotionTopicState(otherPath, {{{"IsMotion", "true"}}}), kTopicNoState);
}

TEST_F(CameraConfigTopics, MotionTopicStateNeedsAMotionEngine) {
  config_.SetMotionTopics({{"tns1:Custom/Motion/", "State", "on", "off"}});
  const std::vector<std::string> path{"tns1:Custom", "Motion"};
  const std::vector<EventItem> data{{"State", "on"}};
  EXPECT_EQ(config_.GetMotionTopicState(path, data), kTopicNoState);  // not merged: no engine yet
  config_.SetParamOverrides({EventType::kUnset, "", MotionEngine::kAlarm});
  EXPECT_EQ(config_.GetMotionTopicState(path, data), kTopicActive);
}

TEST_F(CameraConfigTopics, MotionSourceIsTheFirstSourceItemTheTopicNames) {
  config_.SetMotionTopics({{kCell, "IsMotion", "", "", {"Rule", "VideoSourceConfigurationToken"}},
                           {kAlarm, "State"}});
  const std::vector<EventItem> sources{{"Other", "x"}, {"VideoSourceConfigurationToken", "vsc1"}, {"Rule", "r1"}};
  EXPECT_EQ(config_.MatchMotionSource(kCellPath, sources), "vsc1");
  EXPECT_FALSE(config_.MatchMotionSource(kCellPath, {}));
  const std::vector<std::string> alarmPath{"VideoSource", "MotionAlarm"};
  EXPECT_FALSE(config_.MatchMotionSource(alarmPath, sources));  // no source names
}

TEST_F(CameraConfigTopics, InputTriggerIsFoundByItsSourceAndState) {
  LoadEntry("", R"("input trigger": {"topic": [
      {"name": "Device/Trigger/DigitalInput/", "data": {"name": "LogicalState", "open": "true", "close": "false"},
       "source": [{"name": "InputToken", "value": "DI_0"}, {"name": "InputToken", "value": "DI_1"}]}]})");
  const struct {
    std::vector<EventItem> sources;
    std::vector<EventItem> data;
    bool found;
    InputState state;
    int index;
  } cases[] = {
      {{{"InputToken", "DI_1"}}, {{"LogicalState", "true"}}, true, kInputOpen, 1},
      {{{"InputToken", "DI_0"}}, {{"LogicalState", "false"}}, true, kInputClosed, 0},
      {{{"InputToken", "DI_0"}, {"InputToken", "DI_1"}}, {{"LogicalState", "false"}}, true, kInputClosed, 1},
      {{{"InputToken", "DI_1"}}, {}, false, kInputNoState, 1},
      {{{"InputToken", "DI_1"}}, {{"Other", "x"}, {"LogicalState", "true"}}, false, kInputNoState, 1},
      {{{"InputToken", "DI_1"}}, {{"LogicalState", "TRUE"}}, false, kInputNoState, 1},
      {{{"InputToken", "DI_7"}}, {{"LogicalState", "true"}}, false, kInputNoState, -1},
  };
  for (const auto& c : cases) {
    InputState state = kInputOpen;
    int index = 9;
    EXPECT_EQ(config_.MatchInputTrigger(kInputPath, c.sources, c.data, state, index), c.found) << c.sources.size();
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(CameraConfigTopics, InputTriggerPairsItsIndexAndStateWithinOneTopic) {
  // Two topics of one name: the first knows the input but not the state, the second the reverse.
  config_.SetInputTriggerTopics({{"Device/Trigger/DigitalInput/", "LogicalState", "yes", "no", {{"Token", "A", ""}}},
                                 {"Device/Trigger/DigitalInput/", "State", "true", "false", {{"Token", "B", ""}}}});
  InputState state;
  int index;
  EXPECT_FALSE(config_.MatchInputTrigger(kInputPath, {{{"Token", "A"}}}, {{{"State", "true"}}}, state, index));
  EXPECT_TRUE(config_.MatchInputTrigger(kInputPath, {{{"Token", "B"}}}, {{{"State", "true"}}}, state, index));
  EXPECT_EQ(index, 0);
}

TEST_F(CameraConfigTopics, CameraInputSourcesFollowTheDigitalInputs) {
  config_.SetInputTriggerTopics({{"Device/Trigger/DigitalInput/", "LogicalState", "true", "false",
                                  {{"InputToken", "old", "tt:ReferenceToken"}}}});
  config_.SetInputTriggerSources({"DI_0", "DI_1"});
  const std::vector<InputTriggerSource> sources{{"InputToken", "DI_0", "tt:ReferenceToken"},
                                                {"InputToken", "DI_1", "tt:ReferenceToken"}};
  EXPECT_EQ(config_.CameraInputTriggerTopics().front().sources, sources);

  InputState state;
  int index;
  EXPECT_TRUE(config_.MatchInputTrigger(kInputPath, {{{"InputToken", "DI_1"}}}, {{{"LogicalState", "true"}}}, state,
                                        index));
  EXPECT_EQ(index, 1);

  CameraConfig withoutSources(nullptr);
  withoutSources.SetInputTriggerTopics({{"Device/Trigger/DigitalInput/"}});
  withoutSources.SetInputTriggerSources({"DI_0"});
  EXPECT_TRUE(withoutSources.CameraInputTriggerTopics().front().sources.empty());
}

TEST_F(CameraConfigTopics, AddInputTriggerTopicMergesSourcesByName) {
  config_.AppendInputTriggerTopic({"Device/Trigger/DigitalInput/", "State", "1", "0", {{"Token", "A", "t"}}});
  EXPECT_FALSE(config_.AddInputTriggerTopic({"Device/Trigger/DigitalInput/", "State", "1", "0", {}}));
  EXPECT_TRUE(config_.AddInputTriggerTopic(
      {"Device/Trigger/DigitalInput/", "State", "1", "0", {{"Token", "B", ""}, {"Other", "C", ""}}}));
  const std::vector<InputTriggerSource> sources{{"Token", "B", "t"}, {"Other", "C", ""}};
  EXPECT_EQ(config_.CameraInputTriggerTopics().front().sources, sources);
  EXPECT_TRUE(config_.AddInputTriggerTopic({"Device/IO/"}));
  EXPECT_EQ(config_.CameraInputTriggerTopics().size(), 2u);
}

TEST_F(CameraConfigTopics, InputTriggerCountIsHeldToTheEntrysSources) {
  EXPECT_EQ(config_.GetInputTriggerCount(4), 0u);
  LoadEntry("", R"("input trigger": {"topic": [
      {"name": "A/", "source": [{"name": "T", "value": "1"}, {"name": "T", "value": "2"}]},
      {"name": "B/", "source": [{"name": "T", "value": "1"}, {"name": "T", "value": "2"}, {"name": "T", "value": "3"}]}]})");
  EXPECT_EQ(config_.GetInputTriggerCount(4), 3u);
  EXPECT_EQ(config_.GetInputTriggerCount(1), 1u);
}

TEST_F(CameraConfigTopics, TopicsMatchLooselyOnlyWhenARecordAsksForIt) {
  const struct {
    const char* a;
    const char* b;
    bool exact;
    bool loose;
  } cases[] = {
      {"RuleEngine/LineDetector/Crossed/", "RuleEngine/LineDetector/Crossed/", true, true},
      {"RuleEngine/LineDetector/", "tns1:RuleEngine/LineDetector/Crossed/", false, true},
      {"tns1:RuleEngine/LineDetector/Crossed/", "LineDetector", false, true},
      {"RuleEngine/LineDetector/", "", false, true},
      {"RuleEngine/LineDetector/", "ruleengine/linedetector/", false, false},
  };
  CameraConfig exact(nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(exact.AnalyticsTopicsMatch(c.a, c.b), c.exact) << c.a << " " << c.b;
    EXPECT_EQ(exact.EventTopicsMatch(c.a, c.b), c.exact) << c.a << " " << c.b;
  }

  CameraConfig looseByEntry(nullptr);
  ASSERT_TRUE(looseByEntry.LoadConfigText(
      "Maker", "M1", Catalogue("", MakerItem(R"({"loose-match-analytics-topics": "true"})"))));
  CameraConfig looseByGlobals(nullptr);
  ASSERT_TRUE(looseByGlobals.LoadConfigText(
      "Maker", "M1", Catalogue(R"({"incoming-event-topics-are-not-exact-match": "true"})", MakerItem("{}"))));
  CameraConfig looseByCamera(nullptr);
  CameraOptions record;
  record.looseMatchAnalyticsTopics = true;
  looseByCamera.SetCameraOptions(record);
  for (const auto& c : cases) {
    EXPECT_EQ(looseByEntry.AnalyticsTopicsMatch(c.a, c.b), c.loose) << c.a << " " << c.b;
    EXPECT_EQ(looseByEntry.EventTopicsMatch(c.a, c.b), c.exact) << c.a << " " << c.b;
    EXPECT_EQ(looseByGlobals.EventTopicsMatch(c.a, c.b), c.loose) << c.a << " " << c.b;
    EXPECT_EQ(looseByCamera.AnalyticsTopicsMatch(c.a, c.b), c.loose) << c.a << " " << c.b;
  }
}

TEST_F(CameraConfigTopics, AnalyticsTopicsMatchTheEntrysListOnly) {
  config_.SetAnalyticsTopics({{"RuleEngine/FieldDetector/ObjectsInside/"}});
  TopicState state = kTopicActive;
  EXPECT_FALSE(config_.MatchAnalyticsTopic("RuleEngine/FieldDetector/ObjectsInside/", {}, state));
  EXPECT_EQ(state, kTopicNoState);
  EXPECT_TRUE(config_.IsAnalyticsTopic("RuleEngine/FieldDetector/ObjectsInside/"));

  LoadEntry("", R"("analytics": {"topic": [
      {"name": "RuleEngine/LineDetector/Crossed", "data": {"name": "State", "on": "1", "off": "0"},
       "analytics_metadata": [{"Direction": "numeric"}]},
      {"name": "RuleEngine/Tamper/"}]})");
  const struct {
    const char* topic;
    std::vector<EventItem> data;
    bool matched;
    TopicState state;
  } cases[] = {
      {"RuleEngine/LineDetector/Crossed/", {{"State", "1"}}, true, kTopicActive},
      {"RuleEngine/LineDetector/Crossed/", {{"State", "2"}, {"State", "0"}}, true, kTopicInactive},
      {"RuleEngine/LineDetector/Crossed/", {{"state", "1"}}, false, kTopicNoState},
      {"RuleEngine/Tamper/", {}, true, kTopicStateless},
      {"RuleEngine/FieldDetector/ObjectsInside/", {}, false, kTopicNoState},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_.MatchAnalyticsTopic(c.topic, c.data, state), c.matched) << c.topic;
    EXPECT_EQ(state, c.state) << c.topic;
  }
  EXPECT_TRUE(log_.Has(host::kLogInfo, "\tFound config match on topic RuleEngine/LineDetector/Crossed/"));

  EXPECT_FALSE(config_.IsAnalyticsTopic("RuleEngine/FieldDetector/ObjectsInside/"));
  const std::vector<EventMetadataDescriptor> keys{{"Direction", kMetadataNumeric, false}};
  EXPECT_EQ(config_.GetAnalyticsTopicMetadata("RuleEngine/LineDetector/Crossed/"), keys);
  EXPECT_TRUE(config_.GetAnalyticsTopicMetadata("RuleEngine/Other/").empty());
}

}  // namespace
}  // namespace tessera::settings
