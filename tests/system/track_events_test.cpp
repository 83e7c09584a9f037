// Events that come in the RTSP metadata track, through the built library: the track's notification
// messages raise the documents that the same messages raise when pulled, stamped with the time of the
// element that carried them, while a device that pulls its events leaves the track alone; and rule 0's
// object documents stop once the host switches its event metadata off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "camera_events.h"
#include "camera_sim.h"
#include "host_fixture.h"
#include "platform/clock.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using tessera::camera::CameraEvent;

constexpr const char* kTopic = "RuleEngine/FieldDetector/ObjectsInside";
constexpr uint64_t kClassEvent = 4;
constexpr uint64_t kClassAnalyticsMetadata = 65536;

std::string Items(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out;
  for (const auto& [name, value] : items) out += "<tt:SimpleItem Name=\"" + name + "\" Value=\"" + value + "\"/>";
  return out;
}

// The event as a camera puts it into its metadata track.
std::string EventXml(const CameraEvent& event) {
  return "<tt:Event><wsnt:NotificationMessage><wsnt:Topic "
         "Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" +
         event.topic +
         "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-01-01T00:00:00Z\" "
         "PropertyOperation=\"Changed\"><tt:Source>" +
         Items(event.source) + "</tt:Source><tt:Data>" + Items(event.data) +
         "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event>";
}

std::string StreamDocument(const std::string& children) {
  return "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">" +
         children + "</tt:MetadataStream>";
}

// One object, as in the camera's analytics frames.
std::string ObjectFrameXml() {
  return "<tt:VideoAnalytics><tt:Frame UtcTime=\"2026-01-01T00:00:00Z\"><tt:Object ObjectId=\"7\"><tt:Appearance>"
         "<tt:Shape><tt:BoundingBox left=\"-1\" top=\"1\" right=\"1\" bottom=\"-1\"/></tt:Shape><tt:Class>"
         "<tt:Type Likelihood=\"0.7\">Human</tt:Type></tt:Class></tt:Appearance></tt:Object></tt:Frame>"
         "</tt:VideoAnalytics>";
}

std::string JsonText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The document without its time and with one device number, so that two devices' documents compare.
std::string WithoutTime(const std::string& text) {
  static const std::regex time(R"( (Time|Milliseconds)="[0-9-]*")");
  static const std::regex device(R"(<Device Number="[0-9]+")");
  return std::regex_replace(std::regex_replace(text, time, ""), device, "<Device Number=\"1\"");
}

std::optional<int64_t> TimeOf(const std::string& text) {
  static const std::regex time(R"re( Time="([0-9]+)")re");
  std::smatch match;
  if (!std::regex_search(text, match, time)) return std::nullopt;
  return std::stoll(match[1].str());
}

std::optional<int64_t> MillisecondsOf(const std::string& text) {
  static const std::regex milliseconds(R"re( Milliseconds="([0-9]+)")re");
  std::smatch match;
  if (!std::regex_search(text, match, milliseconds)) return std::nullopt;
  return std::stoll(match[1].str());
}

class TrackEventsTest : public StreamingCameraTest {
 protected:
  void SetUp() override {
    StreamingCameraTest::SetUp();
    std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
        << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "analytics": {"topic": [)"
           R"({"name": "RuleEngine/FieldDetector/ObjectsInside", "data": {"name": "IsInside", "on": "true", "off": "false"}}]}}]}})";
  }
  tessera::camera::CameraSettings EventCamera() const {
    tessera::camera::CameraSettings settings = StreamingCamera();
    settings.cellMotionTopic = true;
    settings.analyticsTopics = {kTopic};
    return settings;
  }
  // The documents of the script, each sent once a stream plays, `intervalMs` apart, over and over.
  void StartTrack(const std::vector<std::string>& documents, int intervalMs) {
    std::string list;
    for (const std::string& d : documents) list += (list.empty() ? "" : ", ") + ("{\"text\": \"" + JsonText(d) + "\"}");
    const std::string path = std::string(WorkDirectory()) + "/metadata.json";
    std::ofstream(path) << "{\"interval_ms\": " << intervalMs << ", \"documents\": [" << list << "]}";
    auto options = ClipOnLoop();
    options.metadataScript = path;
    ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  }
  // The event documents of the device that hold the text.
  static std::vector<std::string> EventsOf(const Record& record, int device, const std::string& text,
                                           std::size_t from = 0) {
    const std::string number = "<Device Number=\"" + std::to_string(device) + "\"";
    std::vector<std::string> out;
    for (std::size_t i = from; i < record.messages.size(); ++i) {
      const Received& m = record.messages[i];
      if ((m.messageClass == kClassEvent || m.messageClass == kClassAnalyticsMetadata) &&
          m.text.find(number) != std::string::npos && m.text.find(text) != std::string::npos)
        out.push_back(m.text);
    }
    return out;
  }
};

// Device 1 pulls its events and device 2 takes them from the track; both cameras' tracks carry the same
// messages, and the camera of device 1 raises them on its pull point once the track has played a while.
TEST_F(TrackEventsTest, TrackMessagesGiveThePulledDocumentsAtTheirElementsTime) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const std::vector<CameraEvent> events = {
      tessera::camera::CellMotionEvent(0, true), tessera::camera::CellMotionEvent(0, false),
      tessera::camera::DigitalInputEvent(0, true), tessera::camera::AnalyticsEvent(kTopic, 0, true)};
  std::vector<std::string> documents;
  for (const CameraEvent& event : events) documents.push_back(StreamDocument(EventXml(event)));
  ASSERT_NO_FATAL_FAILURE(StartTrack(documents, 300));
  sim.AddCamera(EventCamera());
  sim.AddCamera(EventCamera());
  const int64_t started = platform::WallMs() / 1000;
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), "127.0.0.1#transport=rtsp#events=pull") +
                                         DeviceElement(2, sim.Port(1), "127.0.0.1#transport=rtsp#events=stream")));

  // What each event raises: motion for both streams, the input, the rule.
  const std::vector<std::string> raised = {
      "<Video><Input Number=\"0\" Motion=\"1\"",  "<Context Number=\"1\"><Video><Input Number=\"0\" Motion=\"1\"",
      "<Video><Input Number=\"0\" Motion=\"0\"",  "<Context Number=\"1\"><Video><Input Number=\"0\" Motion=\"0\"",
      "<Trigger><Input Number=\"0\" Alarm=\"1\"", "<Rule ID=\"1\" Alarm=\"1\"",
  };
  const auto allOf = [&](const Record& record, int device) {
    return std::all_of(raised.begin(), raised.end(),
                       [&](const std::string& text) { return !EventsOf(record, device, text).empty(); });
  };
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return allOf(record, 2); })) << LogText(Host().Snapshot());
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 25));
  // Device 1's camera sends the same track, and its messages have come round at least once. (Its pull point's
  // synchronisation reports the input as it stands, idle.)
  {
    const Record record = Host().Snapshot();
    for (const char* text : {"Motion=\"1\"", "<Trigger><Input Number=\"0\" Alarm=\"1\"", "<Rule "})
      EXPECT_TRUE(EventsOf(record, 1, text).empty()) << "device 1 took the track's " << text;
  }
  ASSERT_TRUE(WaitForCount("PullMessages", 4));
  for (const CameraEvent& event : events) sim.PushEvent(0, event);
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return allOf(record, 1); })) << LogText(Host().Snapshot());
  const int64_t ended = platform::WallMs() / 1000;
  const Record record = Finish();

  bool anyMilliseconds = false;
  for (const std::string& text : raised) {
    SCOPED_TRACE(text);
    const std::string pulled = EventsOf(record, 1, text).front();
    const std::string streamed = EventsOf(record, 2, text).front();
    EXPECT_EQ(WithoutTime(streamed), WithoutTime(pulled));
    const auto seconds = TimeOf(streamed);
    ASSERT_TRUE(seconds.has_value()) << streamed;
    EXPECT_GE(*seconds, started - 2);
    EXPECT_LE(*seconds, ended + 2);
    if (MillisecondsOf(streamed).value_or(0) != 0) anyMilliseconds = true;
    EXPECT_EQ(MillisecondsOf(pulled).value_or(-1), 0) << "a pulled event is stamped when it arrives";
  }
  EXPECT_TRUE(anyMilliseconds) << "the track's events carry the time of their element, to the millisecond";
}

// The track carries an object frame and a rule-1 event in every document: rule 0's documents stop when the
// host switches its event metadata off, while the rule-1 events of the same track go on.
TEST_F(TrackEventsTest, HostSwitchingRuleZerosEventMetadataOffStopsItsDocuments) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(
      StartTrack({StreamDocument(ObjectFrameXml() + EventXml(tessera::camera::AnalyticsEvent(kTopic, 0, true)))}, 100));
  tessera::camera::CameraSettings settings = EventCamera();
  settings.analyticsService = true;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), "127.0.0.1#transport=rtsp#events=stream")));
  const auto ruleZero = [](const Received& m) {
    return m.messageClass == kClassAnalyticsMetadata && m.text.find("<Rule ID=\"0\"") != std::string::npos &&
           m.text.find("Key=\"ObjectId\" Value=\"7\"") != std::string::npos;
  };
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    return std::count_if(record.messages.begin(), record.messages.end(), ruleZero) >= 3;
  })) << LogText(Host().Snapshot());

  ASSERT_NO_FATAL_FAILURE(
      Send("<Nexo Delta=\"1\"><Analytics ID=\"1703936\"><Device Number=\"1\"><Input Number=\"0\">"
           "<Rule ID=\"0\" EnableEventMeta=\"0\"/></Input></Device></Analytics></Nexo>"));
  // The capabilities document that reports the edit is sent after it took effect.
  std::size_t edited = 0;
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    for (std::size_t i = 0; i < record.messages.size(); ++i) {
      const Received& m = record.messages[i];
      if (m.messageClass == 256 &&
          m.text.find("<Rule ID=\"0\" Name=\"AnalyticsMetadata\" EnableEventMeta=\"0\"") != std::string::npos) {
        edited = i;
        return true;
      }
    }
    return false;
  })) << LogText(Host().Snapshot());
  // Twenty more documents of the track, each with its rule-1 event.
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    return EventsOf(record, 1, "<Rule ID=\"1\" Alarm=\"1\"", edited + 1).size() >= 20;
  })) << LogText(Host().Snapshot());
  const Record record = Finish();
  const auto after =
      std::count_if(record.messages.begin() + static_cast<std::ptrdiff_t>(edited) + 1, record.messages.end(), ruleZero);
  EXPECT_EQ(after, 0) << "rule 0 documents after the host switched its event metadata off";
}

}  // namespace
}  // namespace tessera::system_test
