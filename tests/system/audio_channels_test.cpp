// The built library describing a simulated camera's audio to the host and taking the host's switch back:
// the AudioChannel of an input whose profile holds a usable encoder, the audio naming element, and a live
// Enabled that closes the stream so that the next one is set up with or without its audio track.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tinyxml2::XMLElement;

// Serves both as the ID in the AudioChannel element and as the source of the audio frames, so a
// frame can be matched to its channel. The audio output's ID is the next number.
constexpr uint64_t kAudioChannel = 0x1a0110;

// The newest capabilities document with a Devices part, or an empty string while none has arrived.
// AudioChannelOf takes that empty string too: it does not parse, and the result is again empty.
std::string LastCapabilities(const Record& record) {
  std::string last;
  for (const Received& m : record.messages) {
    if (m.messageClass == 256 && m.text.find("<Devices") != std::string::npos) last = m.text;
  }
  return last;
}

// The AudioChannel of that number in the Device's Codec (0: the first input's), as text; empty when there
// is none.
std::string AudioChannelOf(const std::string& capabilities, int number = 0) {
  tinyxml2::XMLDocument document;
  if (document.Parse(capabilities.c_str()) != tinyxml2::XML_SUCCESS) return {};
  // Reads the first Device only, which is enough for tests with one camera. The text needs a root
  // with a Devices child; the texts from LastCapabilities are chosen for containing one.
  const XMLElement* device = document.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device");
  const XMLElement* codec = device != nullptr ? device->FirstChildElement("Codec") : nullptr;
  for (const XMLElement* e = codec ? codec->FirstChildElement("Encoder") : nullptr; e;
       e = e->NextSiblingElement("Encoder")) {
    for (const XMLElement* audio = e->FirstChildElement("AudioChannel"); audio;
         audio = audio->NextSiblingElement("AudioChannel")) {
      if (audio->IntAttribute("Number", -1) != number) continue;
      // Compact printing leaves out line breaks and indentation, so the result can be compared
      // with a literal on one line.
      tinyxml2::XMLPrinter printer(nullptr, true);
      audio->Accept(&printer);
      return printer.CStr();
    }
  }
  return {};
}

// Counts the frames of the first input's audio over the whole record. The number only grows, so
// tests compare it with an earlier value.
std::size_t AudioFrames(const Record& record) {
  std::size_t count = 0;
  for (const Received& m : record.messages)
    count += m.messageClass == standin::kAudioFrame && m.source == kAudioChannel;
  return count;
}

class AudioChannelsTest : public StreamingCameraTest {
 protected:
  std::string Device(uint16_t port, const std::string& options, const std::string& children = "") {
    return "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1" + options + "\" Port=\"" + std::to_string(port) +
           "\" HttpConfig=\"1\" username=\"" + kUser + "\" password=\"" + kPassword + "\">" + children + "</Device>";
  }
  // The host's switch for the input's audio, given as the children of a Device element. Everything
  // else in that element should stay as first sent, so that the switch is the only change.
  static std::string Switch(int enabled) {
    return "<Codec><Encoder Number=\"0\"><AudioChannel Number=\"0\" Enabled=\"" + std::to_string(enabled) +
           "\"/></Encoder></Codec>";
  }
};

TEST_F(AudioChannelsTest, AnInputWithAUsableEncoderListsItsAudioChannelAndName) {
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "")));
  // Waits for both channels, since the output might be listed in a later document than the input.
  ASSERT_TRUE(Host().WaitFor([](const Record& r) {
    return !AudioChannelOf(LastCapabilities(r), 0).empty() && !AudioChannelOf(LastCapabilities(r), 1).empty();
  })) << LastCapabilities(Host().Snapshot());
  CloseAndJoin();
  const std::string capabilities = LastCapabilities(Host().Snapshot());
  // Compares the whole element, so an added, missing or reordered attribute fails here as well as
  // a wrong value.
  EXPECT_EQ(AudioChannelOf(capabilities),
            "<AudioChannel Number=\"0\" Enabled=\"1\" Standard=\"0\" SampleRate=\"8000\" BufSizeSamples=\"0\" ID=\"" +
                std::to_string(kAudioChannel) + "\"/>");
  EXPECT_NE(capabilities.find("<Input Name=\"Audio Ch 0\" Number=\"0\">"), std::string::npos) << capabilities;
  // The camera's audio output follows its audio inputs, off until the host enables it.
  EXPECT_EQ(AudioChannelOf(capabilities, 1),
            "<AudioChannel Number=\"1\" Enabled=\"0\" Standard=\"0\" SampleRate=\"8000\" BufSizeSamples=\"0\" ID=\"" +
                std::to_string(kAudioChannel + 1) + "\"/>");
  EXPECT_NE(capabilities.find("<Input Name=\"Audio Output 0\" Output=\"1\" Number=\"1\">"), std::string::npos)
      << capabilities;
}

// The camera's sample rate is its own integer of kilohertz: scaled to hertz it may pass 32 bits.
TEST_F(AudioChannelsTest, ASampleRateBeyondTheDocumentsIntegerIsHeldAtItsLargest) {
  tessera::camera::CameraSettings settings = StreamingCamera();
  ASSERT_FALSE(settings.audioEncoders.empty());
  settings.profileAudioEncoder = "AudioEncoderConfig_0";                    // PCMU: the encoder's own rate is reported
  for (auto& offer : settings.audioEncoders) offer.sampleRate = 4'294'968;  // 2^32 + 704 Hz when wrapped
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "")));
  ASSERT_TRUE(Host().WaitFor([](const Record& r) { return !AudioChannelOf(LastCapabilities(r)).empty(); }))
      << LastCapabilities(Host().Snapshot());
  CloseAndJoin();
  // 4294968 kHz is 4294968000 Hz, above the largest signed 32-bit value. That largest value is
  // expected, not the 704 left after wrapping.
  EXPECT_NE(AudioChannelOf(LastCapabilities(Host().Snapshot())).find("SampleRate=\"2147483647\""), std::string::npos)
      << LastCapabilities(Host().Snapshot());
}

TEST_F(AudioChannelsTest, AnEmptyCompatibleListLeavesTheInputWithoutAnAudioChannel) {
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.audioEncoders.clear();
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(sim.Port(0), "#media1=on")));
  // An absent channel gives nothing to wait for. The request for the stream's address serves as
  // the sign that the camera's profile has been worked through.
  ASSERT_TRUE(WaitForCount("GetStreamUri", 1));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(AudioChannelOf(LastCapabilities(record)), "");
  // The log line tells a channel left out for want of encoders from a document that simply came
  // too early, and it must appear only once.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1 no AudioEncoderConfigurations"), 1u);
}

TEST_F(AudioChannelsTest, AGroupNumberWhoseChannelPassesThirtyTwoBitsNamesNoChannel) {
  sim.AddCamera(StreamingCamera());
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(port, "")));
  ASSERT_TRUE(Host().WaitFor([](const Record& r) { return !AudioChannelOf(LastCapabilities(r)).empty(); }));
  const auto documents = [](const Record& r) {
    std::size_t count = 0;
    for (const Received& m : r.messages) count += m.messageClass == 256 && m.text.find("<Devices") != std::string::npos;
    return count;
  };
  // Taken before the change is sent, so that the wait below is met only by a document that came
  // afterwards.
  const std::size_t before = documents(Host().Snapshot());
  // 2^28 × 16 is 2^32: kept to 32 bits it would be channel 0, the input's audio. The channel's own element
  // after it changes nothing either, but is reported as taken, so a document follows.
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "",
                                           "<Codec><Encoder Number=\"268435456\"><AudioChannel Number=\"0\" "
                                           "Enabled=\"0\"/></Encoder><Encoder Number=\"0\"><AudioChannel "
                                           "Number=\"0\" Enabled=\"1\"/></Encoder></Codec>")));
  ASSERT_TRUE(Host().WaitFor([&](const Record& r) { return documents(r) > before; }));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  // Neither element may switch the audio: the first names no channel, and the second asks for the
  // state the input already has.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-in state has changed"), 0u);
  EXPECT_NE(AudioChannelOf(LastCapabilities(record)).find("Enabled=\"1\""), std::string::npos);
}

// Over Media1 the profile's encoder is known only as ready, never as a configuration: the switch takes
// that for usable audio too.
class AudioSwitchTest : public AudioChannelsTest, public ::testing::WithParamInterface<const char*> {};

// Switches the audio off and on again while the stream plays. Each change must close the stream,
// and the stream that follows must match the choice.
TEST_P(AudioSwitchTest, ALiveSwitchClosesTheStreamAndTheNextOneFollowsIt) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // The suffix goes into each Device element of the test. Leaving it out of one would change the
  // device's options along with the switch.
  const std::string service = GetParam();
  tessera::testing::MediaServerOptions options;
  options.audio = "pcmu";
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  sim.AddCamera(StreamingCamera());
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(port, "#transport=rtsp" + service)));
  // Twenty frames prove that audio really flows before it is switched off; otherwise the silence
  // afterwards would mean nothing.
  ASSERT_TRUE(Host().WaitFor([](const Record& r) { return AudioFrames(r) >= 20; })) << LogText(Host().Snapshot());

  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp" + service, Switch(0))));
  ASSERT_TRUE(Host().WaitFor([](const Record& r) {
    return r.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-in state has changed to 0. Closing.") == 1;
  }));
  // The first stream has already logged this status once, so the second line marks the new
  // connection.
  ASSERT_TRUE(Host().WaitFor([](const Record& r) {
    return r.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1") >= 2;
  })) << LogText(Host().Snapshot());
  // The new stream plays pictures without audio.
  const std::size_t audioAfterSwitch = AudioFrames(Host().Snapshot());
  const std::size_t pictures = FramesOf(Host().Snapshot(), kFirstChannel).size();
  // Fifty more pictures give the new stream time in which audio could show up. Without them, an
  // unchanged audio count would prove little.
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, pictures + 50));
  EXPECT_EQ(AudioFrames(Host().Snapshot()), audioAfterSwitch);
  EXPECT_NE(LastCapabilities(Host().Snapshot()).find("Enabled=\"0\" Standard=\"0\""), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp" + service, Switch(1))));
  // The count includes the frames from before the switch, so the target is set relative to it:
  // twenty new frames have to arrive.
  ASSERT_TRUE(Host().WaitFor([&](const Record& r) { return AudioFrames(r) >= audioAfterSwitch + 20; }))
      << LogText(Host().Snapshot());
  // The same choice again changes nothing.
  ASSERT_NO_FATAL_FAILURE(Configure(Device(port, "#transport=rtsp" + service, Switch(1))));
  const Record record = Finish();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-in state has changed to 1. Closing."),
            1u);
  // This prefix stops before the number and so matches the changes to 0 and to 1. The total of two
  // shows that the repeated switch closed nothing; a third line would mean it had.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-in state has changed to"), 2u);
}

TEST_F(AudioChannelsTest, EnablingTheOutputClosesTheStreamAndReportsTheOutputOn) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  sim.AddCamera(StreamingCamera());
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(Device(port, "#transport=rtsp")));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 10));
  // The host can only switch a channel it has been told about, so the test waits until the output
  // is listed before enabling it.
  ASSERT_TRUE(Host().WaitFor([](const Record& r) { return !AudioChannelOf(LastCapabilities(r), 1).empty(); }));
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(port, "#transport=rtsp",
                       "<Codec><Encoder Number=\"0\"><AudioChannel Number=\"1\" Enabled=\"1\"/></Encoder></Codec>")));
  // The output logs its own text, apart from the input's, and the stream closes for it in the same
  // way.
  ASSERT_TRUE(Host().WaitFor([](const Record& r) {
    return r.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-out state has changed to 1. Closing.") == 1;
  }));
  ASSERT_TRUE(Host().WaitFor([](const Record& r) {
    return AudioChannelOf(LastCapabilities(r), 1).find("Enabled=\"1\"") != std::string::npos;
  })) << LastCapabilities(Host().Snapshot());
  const Record record = Finish();
  // Counted after Finish, when no more lines are expected, so that a second closing for the same
  // change would be noticed.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio-out state has changed"), 1u);
}

INSTANTIATE_TEST_SUITE_P(MediaServices, AudioSwitchTest, ::testing::Values("", "#media1=on"));

}  // namespace
}  // namespace tessera::system_test
