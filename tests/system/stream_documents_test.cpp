// The built library describing a simulated camera's streams to the host and carrying the host's changes
// back: each stream's Channel and Input in the capabilities document, the network template's live values
// reaching the camera, a live quality change written to the camera, read back and streamed anew, a saved
// encoder setting that only fills the stream's fields, and a stream the host disables or deletes stopped
// for good.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using tinyxml2::XMLElement;

// The last capabilities document that names the device's Devices element.
std::string LastCapabilities(const Record& record) {
  std::string last;
  for (const Received& m : record.messages) {
    if (m.messageClass == 256 && m.text.find("<Devices") != std::string::npos) last = m.text;
  }
  return last;
}

const XMLElement* Child(const XMLElement* parent, const char* name) {
  return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

std::string Attr(const XMLElement* element, const char* name) {
  const char* value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "(none)";
}

// The Device element, or the Context element of a stream above 0, of a parsed document.
const XMLElement* StreamElement(const tinyxml2::XMLDocument& document, int stream) {
  const XMLElement* device = Child(Child(document.RootElement(), "Devices"), "Device");
  if (stream == 0) return device;
  for (const XMLElement* c = Child(device, "Context"); c != nullptr; c = c->NextSiblingElement("Context")) {
    if (c->IntAttribute("Number", -1) == stream) return c;
  }
  return nullptr;
}

const XMLElement* ChannelOf(const XMLElement* streamElement, int input) {
  for (const XMLElement* e = Child(Child(streamElement, "Codec"), "Encoder"); e; e = e->NextSiblingElement("Encoder")) {
    for (const XMLElement* c = Child(e, "Channel"); c != nullptr; c = c->NextSiblingElement("Channel")) {
      if (c->IntAttribute("Number", -1) == input) return c;
    }
  }
  return nullptr;
}

const XMLElement* InputOf(const XMLElement* streamElement, int input) {
  for (const XMLElement* i = Child(Child(streamElement, "Video"), "Input"); i; i = i->NextSiblingElement("Input")) {
    if (i->IntAttribute("Number", -1) == input) return i;
  }
  return nullptr;
}

class StreamDocumentsTest : public StreamingCameraTest {
 protected:
  std::string Device(uint16_t port, const std::string& options, const std::string& children = "") {
    return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1" + options + "\" Port=\"" + std::to_string(port) +
           "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword + "\">" + children + "</Device>";
  }
  // Waits for a capabilities document whose stream-0 channel of input 0 shows the quality.
  bool WaitForQuality(const std::string& quality) {
    return Host().WaitFor([&](const Record& record) {
      tinyxml2::XMLDocument document;
      if (document.Parse(LastCapabilities(record).c_str()) != tinyxml2::XML_SUCCESS) return false;
      return Attr(ChannelOf(StreamElement(document, 0), 0), "Quality") == quality;
    });
  }
  std::vector<std::string> Operations() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.operation);
    return out;
  }
  // The shortest wait between two opens of a stream, as the host sets it.
  void SetSecondsPerConnect(int seconds) {
    ASSERT_NO_FATAL_FAILURE(Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" +
                                 std::to_string(seconds) + "\"/></Server></Servers></Nexo>"));
  }
};

TEST_F(StreamDocumentsTest, ChannelsAndInputsDescribeEachStreamAndTheLiveTemplateReachesTheCamera) {
  tessera::camera::CameraSettings settings;
  settings.videoSources = 2;
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#netconfig=on")));
  ASSERT_TRUE(WaitForCount("GetStreamUri", 4)) << "both streams of both sources";
  ASSERT_TRUE(WaitForQuality("6")) << LogText(Host().Snapshot());
  // Stream 1 of the second source may be adopted after the last document: wait for the one that shows it.
  ASSERT_TRUE(Host().WaitFor(
      [&](const Record& record) { return LastCapabilities(record).find("Channels=\"0,1\"") != std::string::npos; }));

  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(LastCapabilities(Host().Snapshot()).c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement* channel = ChannelOf(StreamElement(document, 0), 0);
  EXPECT_EQ(Attr(channel, "Standard"), "5");
  EXPECT_EQ(Attr(channel, "Width"), "1920");
  EXPECT_EQ(Attr(channel, "Height"), "1080");
  EXPECT_EQ(Attr(channel, "Framerate"), "25");
  EXPECT_EQ(Attr(channel, "Quality"), "6") << "the camera's 5 of 0..10 is 5.5 on the host's scale";
  EXPECT_EQ(Attr(channel, "ID"), "1704192");
  EXPECT_EQ(Attr(ChannelOf(StreamElement(document, 0), 1), "ID"), "1704193");

  const XMLElement* input = InputOf(StreamElement(document, 0), 0);
  EXPECT_EQ(Attr(input, "Name").rfind("Tessera SimCam", 0), 0u) << Attr(input, "Name");
  const XMLElement* entry = Child(Child(input, "Schedule"), "Entry");
  EXPECT_EQ(Attr(entry, "FirstHour"), "0");
  EXPECT_EQ(Attr(entry, "LastHour"), "167");
  EXPECT_NE(Attr(entry, "Record"), "(none)");
  EXPECT_EQ(Attr(Child(Child(input, "DigPTZ"), "Presets"), "MaxPresets"), "16");
  EXPECT_EQ(Attr(Child(input, "Template"), "ID"), "2");

  // Both sources offer 1920x1080 on stream 1: one resolution for both inputs.
  const XMLElement* second = StreamElement(document, 1);
  ASSERT_NE(second, nullptr);
  int sizes = 0;
  for (const XMLElement* r = Child(Child(second, "Codec"), "Resolution"); r; r = r->NextSiblingElement("Resolution")) {
    if (Attr(r, "Name") == "1920x1080") {
      ++sizes;
      EXPECT_EQ(Attr(r, "Channels"), "0,1");
    }
  }
  EXPECT_EQ(sizes, 1);

  // The host's new address in the template of the live configuration is written to the camera.
  const std::string video =
      "<Video Inputs=\"2\"><Input Number=\"0\"><Template ID=\"2\"><Property Name=\"IPV4\" "
      "Value=\"127.0.0.9\"/></Template></Input></Video>";
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#netconfig=on", video)));
  ASSERT_TRUE(WaitForOperation("SetNetworkInterfaces"));
  EXPECT_EQ(sim.State(0).address, "127.0.0.9");
  CloseAndJoin();
}

TEST_F(StreamDocumentsTest, LiveQualityChangeIsWrittenReadBackAndStreamedAnew) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  sim.AddCamera(StreamingCamera());
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(port, "#transport=rtsp")));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  ASSERT_TRUE(WaitForQuality("6"));

  const std::string codec =
      "<Codec><Encoder Number=\"0\"><Channel Number=\"0\" Standard=\"5\" Width=\"1920\" Height=\"1080\" "
      "Framerate=\"25\" Quality=\"4\"/></Encoder></Codec>";
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp", codec)));
  ASSERT_TRUE(WaitForOperation("SetVideoEncoderConfiguration"));
  ASSERT_TRUE(WaitForQuality("4")) << LogText(Host().Snapshot());
  const Record before = Host().Snapshot();
  const std::size_t framesBefore = FramesOf(before, kFirstChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, framesBefore + 10));
  const Record record = Finish();

  const auto requests = sim.Requests(0);
  const auto write = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.operation == "SetVideoEncoderConfiguration"; });
  ASSERT_NE(write, requests.end());
  EXPECT_NE(write->target.find("media2"), std::string::npos);
  EXPECT_NE(write->body.find("<tt:Quality>3.33333"), std::string::npos) << write->body;
  EXPECT_EQ(sim.State(0).encoders.at("VideoEncoderConfig_0_0").quality.rfind("3.33333", 0), 0u);
  // The write came after the host's change: options and configurations in the change mode, then the
  // write, then the re-read and a new stream URI.
  const auto operations = Operations();
  const auto at = std::find(operations.begin(), operations.end(), "SetVideoEncoderConfiguration");
  ASSERT_NE(at, operations.end());
  ASSERT_GE(at - operations.begin(), 2);
  EXPECT_EQ(*(at - 2), "GetVideoEncoderConfigurationOptions");
  EXPECT_EQ(*(at - 1), "GetVideoEncoderConfigurations");
  EXPECT_EQ(std::vector<std::string>(at + 1, std::min(at + 4, operations.end())),
            (std::vector<std::string>{"GetVideoEncoderConfigurationOptions", "GetVideoEncoderConfigurations",
                                      "GetStreamUri"}));
  EXPECT_EQ(
      record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. added flag is 1, old codec H264, new codec H264"),
      1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Processing video encoder change"), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1"), 2u)
      << "a new RTSP session after the change";
}

TEST_F(StreamDocumentsTest, RestoredWidthAtOpenOnlyFillsTheStream) {
  sim.AddCamera(StreamingCamera());
  const uint16_t port = sim.Port(0);
  // The file the library saved when the host last configured it, read back at Open: a width and height
  // the camera's encoder does not have.
  std::ofstream(std::string(WorkDirectory()) + "/tessera.xml")
      << "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
      << Device(port, "",
                "<Video Inputs=\"1\"><Input Number=\"0\"/></Video><Codec><Encoder Number=\"0\"><Channel "
                "Number=\"0\" Standard=\"5\" Width=\"1280\" Height=\"720\" Framerate=\"25\" "
                "Quality=\"6\"/></Encoder></Codec>")
      << "</Devices></Nexo>";
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_TRUE(WaitForOperation("GetStreamUri")) << LogText(Host().Snapshot());
  // The camera's own size, as its configuration was read.
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    tinyxml2::XMLDocument document;
    if (document.Parse(LastCapabilities(record).c_str()) != tinyxml2::XML_SUCCESS) return false;
    return Attr(ChannelOf(StreamElement(document, 0), 0), "Width") == "1920";
  })) << LastCapabilities(Host().Snapshot());
  CloseAndJoin();
  const auto operations = Operations();
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "SetVideoEncoderConfiguration"), 0)
      << ::testing::PrintToString(operations);
  // Taken as a live change, the saved size would close the stream before it was ever opened; the write is
  // then lost only because the camera is not connected yet.
  const Record record = Host().Snapshot();
  EXPECT_EQ(std::count_if(record.messages.begin(), record.messages.end(),
                          [](const Received& m) {
                            return m.IsLogLine() && m.text.find("Processing video encoder change") != std::string::npos;
                          }),
            0)
      << LogText(record);
}

// A host document that stops one stream of a streaming camera.
struct StopCase {
  const char* name;
  const char* added;  // children of the device element that add the stream, sent first
  const char* stop;   // children that stop it
  uint64_t channel;
  const char* connectionLine;  // the stream's connection line, without the status
  uint64_t goesOn;             // a channel whose frames go on, or 0
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StreamStopTest : public StreamDocumentsTest, public ::testing::WithParamInterface<StopCase> {};

constexpr uint64_t kSecondStream = kFirstChannel | uint64_t{1} << 28;

INSTANTIATE_TEST_SUITE_P(
    Host, StreamStopTest,
    ::testing::Values(StopCase{"ChannelDisabled", "",
                               "<Codec><Encoder Number=\"0\"><Channel Number=\"0\" Enabled=\"0\"/></Encoder></Codec>",
                               kFirstChannel, "127.0.0.1: Tessera SimCam Context 0 Connection status changed to ", 0},
                      StopCase{"SecondStreamInputDeleted",
                               "<Context Number=\"1\"><Video><Input Number=\"0\"/></Video></Context>",
                               "<Context Number=\"1\"><Video><Input Number=\"0\" Delete=\"1\"/></Video></Context>",
                               kSecondStream, "127.0.0.1: Tessera SimCam (1) Context 1 Connection status changed to ",
                               kFirstChannel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(StreamStopTest, StreamIsClosedAndStaysClosed) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  constexpr int kBackOffSeconds = 2;
  const StopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kH264};
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(SetSecondsPerConnect(kBackOffSeconds));
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp")));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  if (*c.added != '\0') {
    ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp", c.added)));
  }
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(c.channel, 10));

  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp", c.stop)));
  const std::string closed = std::string(c.connectionLine) + "0";
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(closed) >= 1; }))
      << LogText(Host().Snapshot());
  // Long past the back-off, with the rest of the camera going on.
  std::this_thread::sleep_for(std::chrono::seconds(3 * kBackOffSeconds));
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith(std::string(c.connectionLine) + "1"), 1u) << "opened once, never again";
  const auto line = std::find_if(record.messages.begin(), record.messages.end(),
                                 [&](const Received& m) { return m.IsLogLine() && m.text.rfind(closed, 0) == 0; });
  ASSERT_NE(line, record.messages.end());
  std::size_t after = 0;
  std::size_t othersAfter = 0;
  for (auto m = line; m != record.messages.end(); ++m) {
    if (m->messageClass != standin::kVideoFrame) continue;
    after += m->source == c.channel ? 1 : 0;
    othersAfter += m->source == c.goesOn ? 1 : 0;
  }
  EXPECT_EQ(after, 0u) << "frames of the stopped stream";
  if (c.goesOn != 0) {
    EXPECT_GE(othersAfter, 25u) << "the camera's other stream goes on";
  }
}

}  // namespace
}  // namespace tessera::system_test
