// The built library before a simulated camera that keeps recordings: with "backfill-supported" set for it
// the device asks for the recording summary and registers as recording, which the host's capabilities
// document then says.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"

namespace tessera::system_test {
namespace {

class RecordingSearchTest : public CameraHostTest {
 protected:
  void Start(bool backfill) {
    std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
        << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "options": {"backfill-supported": ")"
        << (backfill ? "true" : "false") << R"("}}]}})";
    tessera::camera::CameraSettings settings;
    tessera::camera::RecordingSpan span;
    span.token = "Rec_1";
    span.earliest = -3600;
    span.latest = 0;
    span.relative = true;
    settings.recordings.spans = {span};
    sim.AddCamera(settings);
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    Send(
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(sim.Port(0)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  }
  static bool Says(const Record& record, const std::string& text) {
    return std::any_of(record.messages.begin(), record.messages.end(),
                       [&](const Received& m) { return m.text.find(text) != std::string::npos; });
  }
};

TEST_F(RecordingSearchTest, CameraWithRecordingsRegistersAsRecording) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ASSERT_TRUE(WaitForOperation("GetRecordingSummary"));
  EXPECT_TRUE(Host().WaitFor([](const Record& record) {
    return Says(record, "127.0.0.1: device supporting Profile-G is Capable") && Says(record, "CamVaultSupported=\"1\"");
  }));
}

TEST_F(RecordingSearchTest, WithoutTheSettingTheCameraIsNotAsked) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  ASSERT_TRUE(WaitForOperation("GetProfiles"));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) { return Says(record, "CamVaultSupported=\"0\""); }));
  const auto requests = sim.Requests(0);
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto& request) { return request.operation == "GetRecordingSummary"; }));
  EXPECT_FALSE(Says(Host().Snapshot(), "device supporting Profile-G is Capable"));
}

}  // namespace
}  // namespace tessera::system_test
