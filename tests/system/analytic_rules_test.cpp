// The analytic rules of a device in the host's documents, through the built library and a simulated
// camera with an analytics service: rule 0 under every input, the host's edits, and the rules restored
// from the saved configuration after Unload and Load.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"

namespace tessera::system_test {
namespace {

constexpr const char* kTopic = "RuleEngine/FieldDetector/ObjectsInside";

// Fixture with one simulated camera. Configure and Edit send the host's documents, and
// WaitForCapabilities reads what the library answers. A test starts the library itself, after
// SetUp has put the configuration file in place.
class AnalyticRulesTest : public CameraHostTest {
 protected:
  void SetUp() override {
    CameraHostTest::SetUp();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test can start the library.
    std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
        << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", )"
           R"("options": {"event-type-for-motion-detection": "pull"}, "analytics": {"topic": [)"
           R"({"name": "RuleEngine/FieldDetector/ObjectsInside", "data": {"name": "IsInside", "on": "true", "off": "false"}}]}}]}})";
    tessera::camera::CameraSettings settings;
    settings.analyticsService = true;
    settings.videoSources = 2;
    settings.analyticsTopics = {kTopic};
    sim.AddCamera(settings);
  }
  void Configure() {
    Send(
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(sim.Port(0)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  }
  void Edit(const std::string& rules) {
    Send("<Nexo Delta=\"1\"><Analytics ID=\"1703936\"><Device Number=\"1\"><Input Number=\"0\">" + rules +
         "</Input></Device></Analytics></Nexo>");
  }
  // The last capabilities document whose analytics part holds the text.
  std::string WaitForCapabilities(const std::string& text) {
    // Searches from the newest message back and looks for the text only from the Analytics element
    // on, so a match in an earlier part of the document does not count. If the wait ends without a
    // match, the result stays empty, which the callers test for.
    std::string found;
    Host().WaitFor([&](const Record& record) {
      for (auto m = record.messages.rbegin(); m != record.messages.rend(); ++m) {
        if (m->messageClass != 256) continue;
        const auto analytics = m->text.find("<Analytics");
        if (analytics != std::string::npos && m->text.find(text, analytics) != std::string::npos) {
          found = m->text.substr(analytics);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  static std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

TEST_F(AnalyticRulesTest, EveryInputReportsRuleZeroAndTheHostsEditsSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  Configure();
  const std::string rule0 = "<Rule ID=\"0\" Name=\"AnalyticsMetadata\" EnableEventMeta=\"1\" MetadataOnly=\"1\">";
  const std::string analytics = WaitForCapabilities(rule0);
  ASSERT_FALSE(analytics.empty());
  // Two video sources give two inputs, so the numbers per input appear doubled here: 8 metadata
  // keys become 16.
  EXPECT_EQ(Occurrences(analytics, "<Input "), 2u);
  EXPECT_EQ(Occurrences(analytics, rule0), 2u) << "under every input";
  EXPECT_EQ(Occurrences(analytics, "<EventMetadata Key="), 16u) << "the eight default keys, twice";
  EXPECT_EQ(Occurrences(analytics, "<OSD ID=\"1\" BackgroundOpacity=\"50\" BackgroundColor=\"32768\""), 4u);
  EXPECT_EQ(Occurrences(analytics, "<Rule ID=\"1\" Name=\"RuleEngine/FieldDetector/ObjectsInside/\""), 2u) << analytics;
  ASSERT_TRUE(WaitForOperation("PullMessages"));

  // The edit leaves out Name and the OSD's opacity, yet the later checks expect both beside the
  // new values: what an edit does not mention is kept. Colour 7 is also the mark looked for after
  // the restart.
  Edit("<Rule ID=\"0\" EnableEventMeta=\"0\"><OSD ID=\"1\" BackgroundColor=\"7\"/></Rule>");
  EXPECT_FALSE(WaitForCapabilities("<Rule ID=\"0\" Name=\"AnalyticsMetadata\" EnableEventMeta=\"0\"").empty());
  // An OSD id the rule does not have is expected to end in a log line. The colour 7 set before it
  // must still be there after the restart.
  Edit("<Rule ID=\"0\"><OSD ID=\"5\" BackgroundColor=\"9\"/></Rule>");
  EXPECT_TRUE(Host().WaitFor([](const Record& record) {
    for (const auto& m : record.messages)
      if (m.IsLogLine() && m.text.find("attempting to update analytic OSD with invalid OSD id") != std::string::npos)
        return true;
    return false;
  }));

  CloseAndJoin();
  // Counted after CloseAndJoin, so that the first run's pulls no longer raise the number. The wait
  // after the restart adds to it because the recorded operations span both runs.
  const auto pulls =
      std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.operation == "PullMessages"; });
  Unload();
  // The first run's documents already hold colour 7, so without this the wait for the restored
  // rules could be met by one of them.
  Host().Forget();
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // Restored from the saved file before the camera is reached again; kept by name once its topics are read.
  const std::string restored = WaitForCapabilities("<OSD ID=\"1\" BackgroundOpacity=\"50\" BackgroundColor=\"7\"");
  ASSERT_FALSE(restored.empty());
  EXPECT_NE(restored.find("<Rule ID=\"0\" Name=\"AnalyticsMetadata\" EnableEventMeta=\"0\""), std::string::npos);
  EXPECT_NE(restored.find("<Rule ID=\"1\" Name=\"RuleEngine/FieldDetector/ObjectsInside/\""), std::string::npos);
  // The new subscription waits for events.
  ASSERT_TRUE(WaitForCount("PullMessages", static_cast<int>(pulls) + 2));
  // Pushed only after two further pulls, when the new run's subscription is known to be polling.
  // Rule 1 must then raise the alarm under its restored number.
  sim.PushEvent(0, tessera::camera::AnalyticsEvent(kTopic, 0, true));
  EXPECT_TRUE(Host().WaitFor([](const Record& record) {
    for (const auto& m : record.messages)
      if ((m.messageClass == 4 || m.messageClass == 65536) && m.text.find("<Rule ID=\"1\"") != std::string::npos &&
          m.text.find("Alarm=\"1\"") != std::string::npos)
        return true;
    return false;
  }));
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
