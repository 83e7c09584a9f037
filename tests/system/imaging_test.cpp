// The built library keeping a simulated camera's image adjustments in step with the host: the camera's
// values shown as percentages of its ranges after the stream URI, the host's values written and read back.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

// The Brightness of input 0 in the last capabilities document that has one.
std::string ShownBrightness(const Record& record) {
  // This marker equals no percentage, so a wait on a value cannot succeed before some document has
  // shown one.
  std::string shown = "(none)";
  for (const Received& m : record.messages) {
    if (m.messageClass != 256 || m.text.find("<Devices") == std::string::npos) continue;
    tinyxml2::XMLDocument document;
    if (document.Parse(m.text.c_str()) != tinyxml2::XML_SUCCESS) continue;
    // Only the first element at each level is followed, which is enough for tests that configure a
    // single device. A missing level makes every later pointer null, and the document is passed
    // over.
    const auto* devices = document.RootElement()->FirstChildElement("Devices");
    const auto* device = devices != nullptr ? devices->FirstChildElement("Device") : nullptr;
    const auto* video = device != nullptr ? device->FirstChildElement("Video") : nullptr;
    const auto* input = video != nullptr ? video->FirstChildElement("Input") : nullptr;
    // A later document overwrites an earlier one, while one without the attribute leaves the last
    // value standing.
    if (input != nullptr && input->Attribute("Brightness") != nullptr) shown = input->Attribute("Brightness");
  }
  return shown;
}

// Fixture with two sides: Device and Brightness build what the host configures, and
// WaitForBrightness watches what comes back to it, while Operations and LastBodyOf look at the
// requests the camera received.
class ImagingTest : public StreamingCameraTest {
 protected:
  static tessera::camera::CameraSettings ImagingCamera() {
    tessera::camera::CameraSettings settings;
    settings.videoSources = 1;
    settings.profilesPerSource = 1;
    settings.imagingService = true;
    // Name, low end, high end, current value. On 0 to 255 these are 40, 20, 80 and 0 percent: 102
    // / 255 = 0.40.
    settings.imagingAdjustments = {{"Brightness", "0", "255", "102"},
                                   {"ColorSaturation", "0", "255", "51"},
                                   {"Contrast", "0", "255", "204"},
                                   {"Sharpness", "0", "255", "0"}};
    return settings;
  }
  std::string Device(uint16_t port, const std::string& children = "") {
    return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(port) +
           "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword + "\">" + children + "</Device>";
  }
  // The value is a percentage of the camera's range, not the camera's own unit.
  static std::string Brightness(int value) {
    return "<Video Inputs=\"1\"><Input Number=\"0\" Brightness=\"" + std::to_string(value) + "\"/></Video>";
  }
  bool WaitForBrightness(const std::string& value) {
    return Host().WaitFor([&](const Record& record) { return ShownBrightness(record) == value; });
  }
  // A copy taken under the lock, so its iterators stay valid while further requests come in. It
  // does not grow: call again to see later requests.
  std::vector<std::string> Operations() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.operation);
    return out;
  }
  // The last matching request to camera 0 wins; the result is empty if there was none.
  std::string LastBodyOf(const std::string& operation) {
    std::string body;
    for (const auto& request : sim.Requests(0))
      if (request.operation == operation) body = request.body;
    return body;
  }
};

TEST_F(ImagingTest, CameraValuesAreShownAfterTheStreamUriAndALiveChangeIsWrittenAndReadBack) {
  sim.AddCamera(ImagingCamera());
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port)));
  ASSERT_TRUE(WaitForOperation("GetImagingSettings"));
  ASSERT_TRUE(WaitForBrightness("40")) << LogText(Host().Snapshot());
  auto operations = Operations();
  const auto uri = std::find(operations.begin(), operations.end(), "GetStreamUri");
  ASSERT_NE(uri, operations.end());
  // Directly after the stream URI, in this order: the ranges, then the values, since a percentage
  // needs both.
  EXPECT_EQ(std::vector<std::string>(uri + 1, std::min(uri + 3, operations.end())),
            (std::vector<std::string>{"GetOptions", "GetImagingSettings"}));
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "SetImagingSettings"), 0)
      << "the host had no values of its own";

  // 60 percent of 0 to 255 is 153, which the request body and the camera's state must both hold.
  // Contrast was not named by the host and keeps its 204.
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, Brightness(60))));
  ASSERT_TRUE(WaitForOperation("SetImagingSettings"));
  ASSERT_TRUE(WaitForBrightness("60")) << LogText(Host().Snapshot());
  const std::string set = LastBodyOf("SetImagingSettings");
  EXPECT_NE(set.find("<tt:Brightness>153</tt:Brightness>"), std::string::npos) << set;
  EXPECT_NE(set.find("<tt:Contrast>204</tt:Contrast>"), std::string::npos) << "the others as the camera has them";
  EXPECT_EQ(sim.State(0).imagingValues.at("Brightness"), "153");
  operations = Operations();
  // No write came before the host's change, as checked above, so the first one found belongs to
  // it.
  const auto write = std::find(operations.begin(), operations.end(), "SetImagingSettings");
  EXPECT_EQ(std::vector<std::string>(write + 1, std::min(write + 3, operations.end())),
            (std::vector<std::string>{"GetOptions", "GetImagingSettings"}))
      << "read back after the write";
  const Record record = Finish();
  // One line for the whole run, although the values were read both at connection and after the
  // write.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Image settings have changed."), 1u);
}

// The host's 50 percent is already in the first configuration, while the camera starts at 102, or
// 40 percent, so a write must follow without any further change by the host.
TEST_F(ImagingTest, HostValuesGivenBeforeTheCameraAnswersBringTheCameraToThem) {
  tessera::camera::CameraSettings settings = ImagingCamera();
  // One adjustment on a range of no width, one the camera reports as no number.
  settings.imagingAdjustments[1] = {"ColorSaturation", "50", "50", "50"};
  // The usual C and C++ number parsers accept this text as a floating-point value, so a successful
  // parse alone would not keep it out.
  settings.imagingAdjustments[3] = {"Sharpness", "0", "255", "NaN"};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(sim.Port(0), Brightness(50))));
  ASSERT_TRUE(WaitForOperation("SetImagingSettings"));
  // One read finds the camera's values, the second follows the write.
  ASSERT_TRUE(WaitForCount("GetImagingSettings", 2));
  ASSERT_TRUE(WaitForBrightness("50")) << LogText(Host().Snapshot());
  const std::string set = LastBodyOf("SetImagingSettings");
  // 50 percent of 255 is 127.5, rounded up to 128.
  EXPECT_NE(set.find("<tt:Brightness>128</tt:Brightness>"), std::string::npos) << set;
  // With both ends at 50 a percentage would divide by zero, so the camera's value has to go back
  // unconverted.
  EXPECT_NE(set.find("<tt:ColorSaturation>50</tt:ColorSaturation>"), std::string::npos) << "the camera's own";
  const Record record = Finish();
  // A not-a-number value printed as text reads "nan", so a percentage computed from either odd
  // adjustment would show here.
  for (const Received& m : record.messages) {
    if (m.messageClass == 256) {
      EXPECT_EQ(m.text.find("nan"), std::string::npos) << m.text;
    }
  }
}

}  // namespace
}  // namespace tessera::system_test
