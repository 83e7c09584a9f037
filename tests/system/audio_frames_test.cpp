// The built library delivering a simulated camera's audio track: each codec the media server sends
// reaches the host as class-2 messages on the input's audio channel, after the first video frame, and
// decodes to the server's tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

constexpr uint64_t kAudioChannel = 0x1a0110;  // device 1, input 16 + 0, stream 0
constexpr uint64_t kAudioSubtype = 0x1000080;
constexpr double kToneHz = 440;
constexpr double kSampleRate = 8000;

// ITU-T G.711 mu-law decoding.
int MuLawToLinear(uint8_t code) {
  const int u = ~code & 0xFF;
  const int magnitude = ((((u & 0x0F) << 3) + 132) << ((u >> 4) & 7)) - 132;
  return (u & 0x80) ? -magnitude : magnitude;
}

// The tone's frequency from the sign changes of the decoded samples.
double Frequency(const std::vector<uint8_t>& muLaw) {
  int crossings = 0;
  int previous = 0;
  for (const uint8_t code : muLaw) {
    const int sample = MuLawToLinear(code);
    if (sample == 0) continue;
    if (previous != 0 && (sample > 0) != (previous > 0)) ++crossings;
    previous = sample;
  }
  return crossings / 2.0 / (static_cast<double>(muLaw.size()) / kSampleRate);
}

class AudioFramesTest : public StreamingCameraTest, public ::testing::WithParamInterface<const char*> {};

std::vector<const Received*> AudioOf(const Record& record) {
  std::vector<const Received*> out;
  for (const Received& m : record.messages)
    if (m.messageClass == standin::kAudioFrame) out.push_back(&m);
  return out;
}

TEST_P(AudioFramesTest, TheTrackReachesTheHostOnTheAudioChannelAfterTheFirstPicture) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const std::string codec = GetParam();
  tessera::testing::MediaServerOptions options;
  options.audio = codec;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0))));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) { return AudioOf(record).size() >= 100; }))
      << LogText(Host().Snapshot());
  const Record record = Finish();

  bool pictureSeen = false;
  std::vector<uint8_t> samples;
  std::size_t audioFrames = 0;
  for (const Received& m : record.messages) {
    if (m.messageClass == standin::kVideoFrame && m.source == kFirstChannel) pictureSeen = true;
    if (m.messageClass != standin::kAudioFrame) continue;
    ++audioFrames;
    EXPECT_TRUE(pictureSeen) << "audio before the first picture";
    EXPECT_EQ(m.source, kAudioChannel);
    EXPECT_EQ(m.subtype, kAudioSubtype);
    samples.insert(samples.end(), m.frame.begin(), m.frame.end());
  }
  ASSERT_GE(audioFrames, 100u);
  if (codec == "aac") {
    // Each frame is one access unit behind a section of one 16-bit AU header that gives its size.
    for (const Received* m : AudioOf(record)) {
      ASSERT_GT(m->frame.size(), 4u);
      EXPECT_EQ(m->frame[0], 0x00);
      EXPECT_EQ(m->frame[1], 0x10);
      EXPECT_EQ(((m->frame[2] << 8 | m->frame[3]) >> 3), static_cast<int>(m->frame.size() - 4));
    }
  } else {
    // Mu-law at 8 kHz, whatever the camera sent: 20 ms packets of 160 samples, and the tone comes through.
    EXPECT_EQ(AudioOf(record).front()->frame.size(), 160u);
    EXPECT_NEAR(Frequency(samples), kToneHz, 5.0);
  }
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio sample size change. Old 0. New "), 1u)
      << LogText(record);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioFramesTest, ::testing::Values("pcmu", "pcma", "l16", "aac"));

TEST_F(StreamingCameraTest, ACameraWithoutAudioSourcesSetsUpNoAudioTrack) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  tessera::testing::MediaServerOptions options;
  options.audio = "pcmu";
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.audioSources = 0;  // no audio source: the track is not set up
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0))));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 50));
  const Record record = Finish();
  EXPECT_TRUE(AudioOf(record).empty());
}

}  // namespace
}  // namespace tessera::system_test
