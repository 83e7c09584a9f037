/*
 * Loads catalogue files and checks which item is chosen for a camera, what is logged and what a
 * load leaves behind. LoadConfigText parses a text, follows its owner name to the catalogue, takes
 * in the globals and picks an item by manufacturer and model; LoadConfigFile does the same for a
 * path. A load drops the previous entry, topic tables and motion configuration even when it fails,
 * while globals stay until other globals replace them. The return value tells whether the file
 * could be used, not whether an item matched, so the tests look at GetJsonCameraOptions and the
 * log as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config_fixture.h"
#include "settings/camera_config.h"
#include "settings/camera_json_file.h"

namespace tessera::settings {
namespace {

using testing::Catalogue;
using testing::LogRecorder;
using testing::MakerItem;

constexpr const char* kUnableToLoad = "Unable to load onvif config file";
constexpr const char* kNoOwner =
    "Parsing failed to get a owner from onvif config file. Skipping further processing of config file";

// The transport of the chosen entry names it in these tests.
std::string ItemChosen(const CameraConfig& config) {
  // No test item uses "none" as its transport, so the word can stand for no match. The labels work
  // because the transport text is kept as written, even if it names no transport.
  const auto& entry = config.GetJsonCameraOptions();
  return entry ? entry->transport : "none";
}

TEST(CameraConfigLoad, ChoosesTheItemByManufacturerAndModel) {
  // An item without a model is a fallback: M3 takes the first such item, not the third. A matching
  // model list beats it, so M2 gets "second" although "first" stands earlier.
  const std::string threeForOneMaker = Catalogue("", R"(
      {"manufacturer": "Maker", "options": {"transport": "first"}},
      {"manufacturer": "Maker", "model": ["M1", "M2"], "options": {"transport": "second"}},
      {"manufacturer": "Maker", "options": {"transport": "third"}})");
  // Two items match M1 here, and the last of them wins, the reverse of the rule for items without
  // a model.
  const std::string laterModelMatch = Catalogue("", R"(
      {"manufacturer": "Maker", "model": "M1", "options": {"transport": "string"}},
      {"manufacturer": "Maker", "model": ["M0", "M1"], "options": {"transport": "array"}},
      {"manufacturer": "Maker", "model": "M9", "options": {"transport": "other"}})");
  // An item that is no object, a maker that is a number and an alias that is a number are passed
  // over without spoiling the items around them.
  const std::string aliases = Catalogue("", R"(
      "not an object", {"manufacturer": 5, "options": {"transport": "numeric maker"}},
      {"manufacturer": "Brand", "alias": ["Rebrand", 3, "Maker"], "options": {"transport": "alias"}})");
  const std::string oddModels = Catalogue("", R"(
      {"manufacturer": "Maker", "model": "M7", "options": {"transport": "no match"}},
      {"manufacturer": "Maker", "model": 7, "options": {"transport": "numeric model"}})");

  const struct {
    const std::string& file;
    const char* manufacturer;
    const char* model;
    const char* chosen;
  } cases[] = {
      {threeForOneMaker, "Maker", "M2", "second"},
      {threeForOneMaker, "Maker", "M3", "first"},
      {threeForOneMaker, "maker", "M2", "none"},  // manufacturers compare exactly
      {laterModelMatch, "Maker", "M1", "array"},
      {laterModelMatch, "Maker", "m1", "none"},
      {laterModelMatch, "Maker", "M5", "none"},  // an item whose model differs is never chosen
      {aliases, "Maker", "X", "alias"},
      {aliases, "Rebrand", "X", "alias"},
      {aliases, "Brand", "X", "alias"},
      {aliases, "MAKER", "X", "none"},
      {oddModels, "Maker", "M7", "no match"},
      {oddModels, "Maker", "M8", "numeric model"},  // a model of another type counts as absent
  };
  for (const auto& c : cases) {
    LogRecorder log;
    CameraConfig config(log.Function());
    EXPECT_TRUE(config.LoadConfigText(c.manufacturer, c.model, c.file));
    EXPECT_EQ(ItemChosen(config), c.chosen) << c.manufacturer << " " << c.model;
  }
}

TEST(CameraConfigLoad, ReportsFilesItCannotUse) {
  const std::string noEntry = "Parsing failed to get an entry for the specific camera [Maker] model [M1] from "
                              "onvif config file";
  const struct {
    std::string text;
    // False when the catalogue itself cannot be reached: bad JSON, which includes comments and
    // repeated keys, a root that is no object, or an owner that does not name an object. The last
    // three rows load, since there just the camera's item is absent; items given as an object
    // instead of an array count as none.
    bool loaded;
    const char* line;
  } cases[] = {
      {"", false, kUnableToLoad},
      {R"({"owner": "cams", // the catalogue
          "cams": {}})", false, kUnableToLoad},
      {R"({"owner": "cams", "owner": "cams", "cams": {}})", false, kUnableToLoad},
      {R"([{"owner": "cams"}])", false, "Parsing failed to get root object from onvif config file"},
      {R"({"cams": {}})", false, kNoOwner},
      {R"({"owner": 1, "cams": {}})", false, kNoOwner},
      {R"({"owner": "cams", "other": {}})", false, kNoOwner},
      {R"({"owner": "cams", "cams": ["items"]})", false, kNoOwner},
      {R"({"owner": "cams", "cams": {}})", true, noEntry.c_str()},
      {R"({"owner": "cams", "cams": {"items": {"manufacturer": "Maker"}}})", true, noEntry.c_str()},
      {Catalogue("", R"({"manufacturer": "Other"})"), true, noEntry.c_str()},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    CameraConfig config(log.Function());
    EXPECT_EQ(config.LoadConfigText("Maker", "M1", c.text), c.loaded) << c.text;
    // Looked up among the lines instead of compared with the whole log, because a failure can log
    // its reason and then the general line.
    EXPECT_TRUE(log.Has(host::kLog50, c.line)) << c.text;
    EXPECT_FALSE(config.GetJsonCameraOptions()) << c.text;
  }
}

TEST(CameraConfigLoad, NamesTheReasonBeforeTheLoadFailure) {
  LogRecorder log;
  CameraConfig config(log.Function());
  EXPECT_FALSE(config.LoadConfigText("Maker", "M1", R"({"owner": "a", "owner": "b"})"));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].second, "onvif config file repeats the key \"owner\" in one object");
  EXPECT_EQ(log.lines[1].second, kUnableToLoad);
}

TEST(CameraConfigLoad, GlobalsSurviveLoadsWithoutThemAndFailedLoads) {
  LogRecorder log;
  CameraConfig config(log.Function());
  const std::string withGlobals = R"({"owner": "cams", "cams": {"globals": {"transport": "udp"}}})";
  EXPECT_TRUE(config.LoadConfigText("Maker", "M1", withGlobals));  // no items: no entry, globals kept
  ASSERT_TRUE(config.GetJsonDefaultOptions());
  EXPECT_EQ(config.GetJsonDefaultOptions()->transport, "udp");

  EXPECT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", MakerItem(R"({"transport": "rtsp"})"))));
  // Neither a catalogue without globals nor a text that fails to parse may touch the stored udp,
  // although the same two loads do replace or clear the entry.
  EXPECT_FALSE(config.LoadConfigText("Maker", "M1", "not json"));
  ASSERT_TRUE(config.GetJsonDefaultOptions());
  EXPECT_EQ(config.GetJsonDefaultOptions()->transport, "udp");

  EXPECT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(R"({"transport": "tcp"})", "")));
  EXPECT_EQ(config.GetJsonDefaultOptions()->transport, "tcp");
}

TEST(CameraConfigLoad, EntryOptionsWinOverGlobalsAndResetWhatTheyLeaveOut) {
  LogRecorder log;
  CameraConfig config(log.Function());
  const std::string globals = R"({"transport": "udp", "pullpoint-message-limit": 60, "motion_mask_set": "CreateRulesOnly",
      "loose-match-analytics-topics": "true"})";

  ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(globals, MakerItem(""))));
  const CameraOptions& fromGlobals = *config.GetJsonCameraOptions();
  EXPECT_EQ(fromGlobals.transport, "udp");
  EXPECT_EQ(fromGlobals.pullPointMessageLimit, 60u);
  EXPECT_EQ(fromGlobals.analyticsConfigMethod, AnalyticsConfigMethod::kCreateRulesOnly);
  EXPECT_TRUE(fromGlobals.looseMatchAnalyticsTopics);

  ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(globals, MakerItem(R"({"transport": "rtsp"})"))));
  const CameraOptions& entry = *config.GetJsonCameraOptions();
  EXPECT_EQ(entry.transport, "rtsp");
  // Inheritance goes field by field: the absent limit keeps the globals' 60, whereas the method
  // becomes unset and the loose match false. A new option needs a decision about which way it
  // goes.
  EXPECT_EQ(entry.pullPointMessageLimit, 60u);
  EXPECT_FALSE(entry.analyticsConfigMethod);
  EXPECT_FALSE(entry.looseMatchAnalyticsTopics);
  EXPECT_EQ(config.GetJsonDefaultOptions()->analyticsConfigMethod, AnalyticsConfigMethod::kCreateRulesOnly);
}

TEST(CameraConfigLoad, ReadsTheEntrysTopicTables) {
  const std::string item = MakerItem(R"({"analytics_metadata": [{"Object.Type": "text"}]})", R"(
      "motion": {
        "topic": [
          {"name": "RuleEngine/CellMotionDetector/Motion/", "data": {"name": "IsMotion", "on": "true"},
           "source": [{"name": "VideoSourceConfigurationToken"}, {"value": "no name"}, {"name": "Rule"}]},
          {"name": "VideoSource/MotionAlarm/"},
          {"data": {"name": "State"}}],
        "configuration": {"analytics": {"name": "MyCellMotion"}, "rule": {}}},
      "input trigger": {
        "topic": [
          {"name": "Device/Trigger/DigitalInput/", "data": {"name": "LogicalState", "open": "true", "close": "false"},
           "source": [{"name": "InputToken", "value": "DI_0"}, {"name": "InputToken"}, {"name": "InputToken", "value": "DI_1"}]},
          {"name": "Device/IO/Port/"}]},
      "analytics": {
        "topic": [
          {"name": "RuleEngine/LineDetector/Crossed", "topic-mode": "Configured",
           "data": {"name": "State", "on": "1", "off": "0"}, "source": [{"name": "Rule"}],
           "analytics_metadata": [{"Direction": "numeric"}]},
          {"name": "RuleEngine/FieldDetector/ObjectsInside/"},
          {"name": ""},
          {"topic-mode": "custom"}]})");
  LogRecorder log;
  CameraConfig config(log.Function());
  ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", item)));

  const std::vector<MotionTopic> motion{
      {"RuleEngine/CellMotionDetector/Motion/", "IsMotion", "true", "", {"VideoSourceConfigurationToken", "Rule"}}};
  // One of three motion topics survives: MotionAlarm has no data and the third has no name. A
  // source without a name is skipped, and the absent "off" is read as an empty string.
  EXPECT_EQ(config.JsonMotionTopics(), motion);
  EXPECT_EQ(config.GetJsonMotionConfiguration(), (MotionConfiguration{"MyCellMotion", std::nullopt}));

  const std::vector<InputTriggerTopic> inputs{
      {"Device/Trigger/DigitalInput/", "LogicalState", "true", "false", {{"InputToken", "DI_0", ""}, {"InputToken", "DI_1", ""}}},
      {"Device/IO/Port/", "", "", "", {}}};
  // Input topics are kept without data, unlike motion topics, but a source needs a value here: the
  // middle InputToken is dropped.
  EXPECT_EQ(config.JsonInputTriggerTopics(), inputs);

  // A topic's own analytics_metadata replaces the entry's list and is not added to it;
  // FieldDetector has none and takes Object.Type from the entry's options. Names get a closing
  // slash if they lack one, as Crossed does, and topics with an empty or absent name are left out.
  const std::vector<EventMetadataDescriptor> ownKeys{{"Direction", kMetadataNumeric, false}};
  const std::vector<EventMetadataDescriptor> entryKeys{{"Object.Type", kMetadataText, false}};
  const std::vector<AnalyticsTopic> analytics{
      {"RuleEngine/LineDetector/Crossed/", TopicMode::kConfigured, {"Rule"}, "State", "1", "0", ownKeys},
      {"RuleEngine/FieldDetector/ObjectsInside/", TopicMode::kNone, {}, "", "", "", entryKeys}};
  EXPECT_EQ(config.JsonAnalyticsTopics(), analytics);
}

TEST(CameraConfigLoad, ClearsTheJsonPartAtEveryLoad) {
  LogRecorder log;
  CameraConfig config(log.Function());
  const std::string item = MakerItem(R"({"transport": "rtsp"})", R"(
      "motion": {"topic": [{"name": "VideoSource/MotionAlarm/", "data": {"name": "State"}}], "configuration": {}})");
  ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(R"({"transport": "udp"})", item)));
  ASSERT_TRUE(config.GetJsonCameraOptions());

  // Settings taken from the camera alone: the file is not even read.
  EXPECT_TRUE(config.LoadConfigFile("", "", "/nonexistent/tessera.json"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(config.GetJsonCameraOptions());
  EXPECT_FALSE(config.GetJsonMotionConfiguration());
  EXPECT_TRUE(config.JsonMotionTopics().empty());
  EXPECT_TRUE(config.GetJsonDefaultOptions());

  ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", item)));
  // The lone brace fails to parse, and the entry loaded just above is gone anyway: a failed load
  // does not fall back to the previous entry.
  EXPECT_FALSE(config.LoadConfigText("Maker", "M1", "{"));
  EXPECT_FALSE(config.GetJsonCameraOptions());
  EXPECT_TRUE(config.JsonMotionTopics().empty());
}

class CameraConfigFile : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_ = [] {
    // mkdtemp overwrites the six X in place, so it needs a writable string; a directory of its own
    // keeps tests that run side by side apart.
    std::string dir = ::testing::TempDir() + "camera_config_file_XXXXXX";
    return std::string(mkdtemp(dir.data()));
  }();
};

TEST_F(CameraConfigFile, LoadsTheFileAtThePath) {
  const std::string path = WriteFile("cameras.json", Catalogue("", MakerItem(R"({"transport": "rtsp"})")));
  LogRecorder log;
  CameraConfig config(log.Function());
  EXPECT_TRUE(config.LoadConfigFile("Maker", "M1", path));
  EXPECT_EQ(ItemChosen(config), "rtsp");
}

TEST_F(CameraConfigFile, FailsCleanlyOnMissingUnreadableAndOversizedFiles) {
  std::string huge = Catalogue("", MakerItem(R"({"transport": "rtsp"})"));
  // Trailing blanks are valid JSON, so the size alone makes this file fail: it exceeds the limit
  // by the length of the catalogue text.
  huge.append(kMaxConfigFileBytes, ' ');
  const struct {
    std::string path;
    // Null where the general line is expected alone: a path that does not exist logs no separate
    // reason, while a directory fails at reading and does.
    const char* reason;
  } cases[] = {
      {dir_ + "/missing.json", nullptr},
      {dir_, "onvif config file could not be read"},
      {WriteFile("huge.json", huge), "onvif config file is larger than 4194304 bytes"},
      {"/dev/zero", "onvif config file is larger than 4194304 bytes"},  // never ends
  };
  for (const auto& c : cases) {
    LogRecorder log;
    CameraConfig config(log.Function());
    EXPECT_FALSE(config.LoadConfigFile("Maker", "M1", c.path)) << c.path;
    EXPECT_EQ(log.lines.back(), std::make_pair(50, std::string(kUnableToLoad))) << c.path;
    EXPECT_EQ(log.lines.size(), c.reason ? 2u : 1u) << c.path;
    if (c.reason) {
      EXPECT_EQ(log.lines.front().second, c.reason) << c.path;
    }
    EXPECT_FALSE(config.GetJsonCameraOptions());
  }
}

}  // namespace
}  // namespace tessera::settings
