// The built library taking a simulated camera's events from the metadata stream: each profile gets a
// metadata configuration with events over Media2 or Media1, stream 0 sets up the metadata track the
// media server offers, and the track's bytes are framed without letting a document grow the memory, even a
// root that never closes, while other cameras' frames go on.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "heap_counter.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using tinyxml2::XMLElement;

// Drives the library against simulated cameras and checks two sides: the requests a camera
// recorded and the messages the host received. The options that Device puts into the configuration
// choose how events are fetched. Tests of requests alone start the library, configure it and wait
// for operations; tests of the track first write a script and start the media server, then add the
// camera and start streaming. Results arrive on other threads, so the tests wait for a request or
// message before they inspect a copy. Attr answers "(none)" for a null element and for a missing
// attribute alike, so a failed comparison still prints readable text.
std::string Attr(const XMLElement* element, const char* name) {
  const char* value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "(none)";
}

class MetadataStreamTest : public StreamingCameraTest {
 protected:
  std::string Device(uint16_t port, const std::string& options, const std::string& children = "") {
    return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1" + options + "\" Port=\"" + std::to_string(port) +
           "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword + "\">" + children + "</Device>";
  }
  // The operations of one service, in order.
  std::vector<std::string> Operations(const std::string& service) {
    // Copies the names out under the lock, so that a caller can search the list while further
    // requests are still being recorded.
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Seen& s : seen) {
      if (s.target.find(service) != std::string::npos) out.push_back(s.operation);
    }
    return out;
  }
  // Looks at camera 0 only. Each call refills requests, so a pointer from an earlier call is no
  // longer valid; finish with one result before asking for the next.
  const tessera::camera::RecordedRequest* FirstRequest(const std::string& operation) {
    requests = sim.Requests(0);
    for (const auto& r : requests) {
      if (r.operation == operation) return &r;
    }
    return nullptr;
  }
  // A script of one document sent again and again, written into the working folder.
  std::string WriteScript(const std::string& json) {
    // The temporary stream closes at the end of its statement, so the script is complete on disk
    // before the path is returned. The name is fixed, and a second script would overwrite the
    // first.
    const std::string path = std::string(WorkDirectory()) + "/metadata.json";
    std::ofstream(path) << json;
    return path;
  }

  // Owns the copy that the pointer returned by FirstRequest points into.
  std::vector<tessera::camera::RecordedRequest> requests;
};

TEST_F(MetadataStreamTest, Media2AddsAMetadataConfigurationWithEventsToEachProfile) {
  // Without audio, the only configurations added are the metadata ones.
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.audioSources = 0;
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#events=stream")));
  // Two of each, one for each profile; with audio off, no other configuration adds to this count.
  ASSERT_TRUE(WaitForCount("AddConfiguration", 2)) << ::testing::PrintToString(Operations("media2"));
  ASSERT_TRUE(WaitForCount("GetStreamUri", 2));
  // Stream 1 added by the host once the camera's inputs are known, so that its Input is reported.
  const std::string context1 = "<Context Number=\"1\"><Video><Input Number=\"0\" Name=\"Second\"/></Video></Context>";
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#events=stream", context1)));

  const auto ops = Operations("media2");
  const auto get = std::find(ops.begin(), ops.end(), "GetMetadataConfigurations");
  ASSERT_NE(get, ops.end());
  // The four operations must follow each other directly: the events are written into the
  // configuration before it is added to the profile, and the encoder options are asked for only
  // after that.
  EXPECT_EQ(std::vector<std::string>(get, std::min(get + 4, ops.end())),
            (std::vector<std::string>{"GetMetadataConfigurations", "SetMetadataConfiguration", "AddConfiguration",
                                      "GetVideoEncoderConfigurationOptions"}));
  const auto* set = FirstRequest("SetMetadataConfiguration");
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->body.find("Events"), std::string::npos) << set->body;
  const auto* add = FirstRequest("AddConfiguration");
  ASSERT_NE(add, nullptr);
  // With the closing bracket included, this matches an element whose text ends in Metadata,
  // whatever its namespace prefix. The token MetadataConfig_0 can't satisfy it.
  EXPECT_NE(add->body.find("Metadata</"), std::string::npos) << add->body;
  EXPECT_NE(add->body.find("MetadataConfig_0"), std::string::npos);
  // Reads the camera's own state, which shows that the write took effect and not just that it was
  // sent.
  EXPECT_TRUE(sim.State(0).metadataEvents);

  // Stream 0's channel offers its window; both streams report their motion times.
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    // Waits for one document that has the mask and two PostMotion attributes, one for each stream.
    // The second search starts one character past the first hit, so it can't find the same one
    // again.
    for (const Received& m : record.messages) {
      if (m.messageClass == 256 && m.text.find("Mask=\"@   \"") != std::string::npos &&
          m.text.find("PostMotion") != std::string::npos &&
          m.text.find("PostMotion", m.text.find("PostMotion") + 1) != std::string::npos)
        return true;
    }
    return false;
  })) <<
      [&] {
        // Runs only when the wait failed, and prints the newest document of this class to show
        // what was there instead.
        std::string text;
        for (const Received& m : Host().Snapshot().messages) {
          if (m.messageClass == 256) text = m.text;
        }
        return text;
      }();
  std::string last;
  for (const Received& m : Host().Snapshot().messages) {
    // Later matches replace earlier ones, so the checks below read the newest report that carries
    // the mask.
    if (m.messageClass == 256 && m.text.find("Mask=\"@   \"") != std::string::npos) last = m.text;
  }
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(last.c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement* device = document.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device");
  const XMLElement* channel =
      device->FirstChildElement("Codec")->FirstChildElement("Encoder")->FirstChildElement("Channel");
  // The window covers the full picture: its mask is measured in the same width and height as the
  // channel.
  EXPECT_EQ(Attr(channel, "MaskWidth"), Attr(channel, "Width"));
  EXPECT_EQ(Attr(channel, "MaskHeight"), Attr(channel, "Height"));
  const XMLElement* context = device->FirstChildElement("Context");
  ASSERT_NE(context, nullptr);
  // The Context element stands for stream 1, whose channel must offer no window.
  EXPECT_EQ(
      Attr(context->FirstChildElement("Codec")->FirstChildElement("Encoder")->FirstChildElement("Channel"), "Mask"),
      "(none)");
  // Stream 0 has its Video directly under Device, stream 1 has it under Context.
  for (const XMLElement* video : {device->FirstChildElement("Video"), context->FirstChildElement("Video")}) {
    const XMLElement* motion = video->FirstChildElement("Input")->FirstChildElement("Motion");
    EXPECT_EQ(Attr(motion, "PreMotion"), "1000");
    EXPECT_EQ(Attr(motion, "PostMotion"), "1000");
  }
  CloseAndJoin();
}

TEST_F(MetadataStreamTest, Media2EmptyListFallsBackToThePullPoint) {
  tessera::camera::CameraSettings none = StreamingCamera();
  // The camera now answers the request for metadata configurations with an empty list, although
  // the options ask for events from the stream.
  none.metadataConfiguration = false;
  sim.AddCamera(none);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(sim.Port(0), "#events=stream")));
  // The stream URI is still asked for, so the empty list doesn't stop the stream from being set
  // up.
  ASSERT_TRUE(WaitForCount("GetStreamUri", 1));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith(
               "127.0.0.1: Context Tessera SimCam. No Metadata Configurations, falling back to "
               "PullPoint tr2GetMetadataConfigurations") >= 1;
  }));
  CloseAndJoin();
}

TEST_F(MetadataStreamTest, Media1WritesEventsWithPersistenceThenAdds) {
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // Options are chained with a # before each; media1=on moves the requests to the Media1 service,
  // whose operations have other names.
  ASSERT_NO_FATAL_FAILURE(Configure(Device(sim.Port(0), "#events=stream#media1=on")));
  ASSERT_TRUE(WaitForOperation("AddMetadataConfiguration")) << ::testing::PrintToString(Operations("media_service"));
  const auto ops = Operations("/media_service");
  const auto get = std::find(ops.begin(), ops.end(), "GetCompatibleMetadataConfigurations");
  ASSERT_NE(get, ops.end());
  // As over Media2, the write comes before the add, here with nothing between the three
  // operations.
  EXPECT_EQ(std::vector<std::string>(get, std::min(get + 3, ops.end())),
            (std::vector<std::string>{"GetCompatibleMetadataConfigurations", "SetMetadataConfiguration",
                                      "AddMetadataConfiguration"}));
  const auto* set = FirstRequest("SetMetadataConfiguration");
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->body.find("Events"), std::string::npos) << set->body;
  EXPECT_NE(set->body.find("ForcePersistence>true<"), std::string::npos);
  // The camera records the request before the library can log its outcome, so this line has to be
  // waited for.
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("127.0.0.1 add metadata configuration succeeded") >= 1;
  }));
  CloseAndJoin();
}

TEST_F(MetadataStreamTest, TrackOfAProfileWithMetadataSettlesTheEventSource) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  auto options = ClipOnLoop();
  // The split at 30 falls inside the root's start tag, in the namespace value, so the library has
  // to join two pieces before it can read the root's name.
  options.metadataScript = WriteScript(
      R"({"interval_ms": 40, "documents": [{"text": "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Event/></tt:MetadataStream>", "splits": [30]}]})");
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  // The profile already carries a metadata configuration with events, so nothing has to be added.
  // With the pull point capability off, the track is what settles the event source.
  settings.profileMetadata = true;
  settings.metadataEvents = true;
  settings.pullPointCapability = false;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "#transport=rtsp")));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("127.0.0.1: Using streaming metadata for event source, config source Camera") >= 1;
  })) << LogText(Host().Snapshot());
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  const Record record = Finish();
  // The wait above accepts one line or more; after ten frames and the end of the stream there must
  // still be exactly one.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Using streaming metadata for event source"), 1u);
  const auto ops = Operations("media2");
  EXPECT_EQ(std::find(ops.begin(), ops.end(), "GetMetadataConfigurations"), ops.end())
      << "the profile's own configuration has events";
}

TEST_F(MetadataStreamTest, DocumentWithoutEndIsDroppedWithOneLine) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // 262145 bytes in packets of 1000 without a marker: no frame end, and no ignore list.
  std::string splits;
  // Offsets 1000 to 262000 cut the text into 263 pieces, the last of 145 bytes. The length 262145
  // is 0x40000 + 1.
  for (int offset = 1000; offset < 262145; offset += 1000)
    splits += (splits.empty() ? "" : ",") + std::to_string(offset);
  auto options = ClipOnLoop();
  options.metadataScript =
      WriteScript(R"({"interval_ms": 5, "loop": false, "documents": [{"text": ")" + std::string(262145, 'x') +
                  R"(", "marker": false, "splits": [)" + splits + "]}]}");
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "#transport=rtsp#events=stream")));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith(
               "127.0.0.1: Tessera SimCam Context 0 metadata not being processed.  Check onvif "
               "config file.") >= 1;
  })) << LogText(Host().Snapshot());
  // Video has to keep arriving although the metadata was given up.
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  Finish();
}

TEST_F(MetadataStreamTest, UnclosedRootOfClosedChildrenKeepsTheHeapFlat) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // The closed children add up to 10 MiB against an allowed growth of 3 MiB, so a framer that held
  // on to them would clearly exceed the limit. One child is 10 + 100 + 11 = 121 bytes, which makes
  // some 86,000 of them.
  constexpr std::size_t kChildrenBytes = 10 * 1024 * 1024;
  constexpr long kFlatBytes = 3 * 1024 * 1024;
  constexpr uint64_t kOtherCamera = 0x1a0200;  // device 2, input 0, stream 0
  // The root is not a frame; its children are, and each is handed on as soon as it closes. The last child
  // never closes, and the bytes it holds end the document with the cap's line.
  std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
      << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "options": )"
         R"({"ignore-metadata-xml-elements": ["tt:MetadataStream"]}}]}})";
  // The raw string keeps the backslashes because this text ends up inside a JSON string; the
  // script's reader turns \" back into a plain quote.
  std::string text = R"(<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">)";
  const std::string child = "<tt:Event>" + std::string(100, 'e') + "</tt:Event>";
  while (text.size() < kChildrenBytes) text += child;
  // 0x40000 bytes plus the ten of the start tag, with no end tag: this child alone goes above the
  // cap.
  text += "<tt:Event>" + std::string(0x40000, 'u');
  std::string splits;
  for (std::size_t offset = 1000; offset < text.size(); offset += 1000)
    splits += (splits.empty() ? "" : ",") + std::to_string(offset);
  // Small whole documents first, for some 4 s, so that the streams settle before the large one comes.
  std::string documents;
  for (int i = 0; i < 100; ++i) {
    documents += R"({"text": "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Event/>)"
                 R"(</tt:MetadataStream>"}, )";
  }
  auto options = ClipOnLoop();
  // documents ends with a comma, so the large document can follow it directly. With loop off, the
  // large document comes once.
  options.metadataScript = WriteScript(R"({"interval_ms": 40, "loop": false, "documents": [)" + documents +
                                       R"({"text": ")" + text + R"(", "marker": false, "splits": [)" + splits + "]}]}");
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  sim.AddCamera(StreamingCamera());
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(
      StartStreaming(Device(sim.Port(0), "#transport=rtsp#events=stream") + DeviceElement(2, sim.Port(1))));
  // Both cameras must be delivering before the first heap reading, or the memory taken for setting
  // up the streams would count as growth.
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kOtherCamera, 10));

  // The host forgets what it received before each reading, so that the count is the library's.
  const auto heap = [&] {
    Host().Forget();
    return LiveHeapBytes();
  };
  const long settled = heap();
  long highest = settled;
  const char* const capLine =
      "127.0.0.1: Tessera SimCam Context 0 metadata not being processed.  Check onvif config file.";
  bool capped = false;
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  while (!capped && std::chrono::steady_clock::now() < end) {
    // A zero wait makes this a single look at the record. It has to come before heap(), which
    // empties the record and would take the line with it.
    capped = Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(capLine) >= 1; },
                            std::chrono::seconds(0));
    // Samples about every 10 ms and keeps the highest value, since memory given back after the
    // document ends would not show in a single reading at the end.
    highest = std::max(highest, heap());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("live heap bytes: %ld settled, %ld at most while the document came\n", settled, highest);
  EXPECT_LT(highest - settled, kFlatBytes) << "the framer kept the closed children";
  EXPECT_TRUE(capped) << "the open child above the cap";
  // The other camera's video goes on after the cap is reached, and so does the video of the camera
  // whose metadata was dropped.
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kOtherCamera, 25));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 25));
  Finish();
}

TEST_F(MetadataStreamTest, ObjectFrameOfTheTrackGivesOneRuleZeroDocument) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // Three backslashes and a quote in this literal put \" into the script and a plain quote into
  // the document.
  const std::string frame =
      "<tt:MetadataStream xmlns:tt=\\\"http://www.onvif.org/ver10/schema\\\"><tt:VideoAnalytics><tt:Frame "
      "UtcTime=\\\"2026-01-01T00:00:00Z\\\"><tt:Object ObjectId=\\\"7\\\"><tt:Appearance><tt:Shape><tt:BoundingBox "
      "left=\\\"-1\\\" top=\\\"1\\\" right=\\\"1\\\" bottom=\\\"-1\\\"/></tt:Shape><tt:Color><tt:ColorCluster><tt:Color "
      "X=\\\"255\\\" Y=\\\"0\\\" Z=\\\"0\\\" Likelihood=\\\"0.9\\\" Colorspace=\\\"RGB\\\"/></tt:ColorCluster></tt:Color>"
      "<tt:Class><tt:Type Likelihood=\\\"0.7\\\">Human</tt:Type></tt:Class></tt:Appearance></tt:Object></tt:Frame>"
      "</tt:VideoAnalytics></tt:MetadataStream>";
  auto options = ClipOnLoop();
  // The document is sent again every 200 ms, so the wait below doesn't depend on the first one
  // being handled.
  options.metadataScript = WriteScript(R"({"interval_ms": 200, "documents": [{"text": ")" + frame + R"("}]})");
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.analyticsService = true;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "#transport=rtsp#events=stream")));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    for (const auto& m : record.messages) {
      // The texts must all stand in one message. The box from -1 to 1 becomes 0 to 10000 on both
      // axes, the type Human becomes Person, and the RGB colour 255, 0, 0 becomes Red. The
      // likelihoods 0.7 and 0.9 come out with 17 significant digits, as the nearest doubles:
      // 0.69999999999999996 and 0.90000000000000002.
      if (m.messageClass == 65536 && m.text.find("<Rule ID=\"0\"") != std::string::npos &&
          m.text.find("Value=\"Person\" Confidence=\"0.69999999999999996\"") != std::string::npos &&
          m.text.find("POLYGON((0 0, 0 10000, 10000 10000, 10000 0, 0 0))") != std::string::npos &&
          m.text.find("Value=\"Red\" Confidence=\"0.90000000000000002\"") != std::string::npos)
        return true;
    }
    return false;
  })) << LogText(Host().Snapshot());
  Finish();
}

}  // namespace
}  // namespace tessera::system_test
