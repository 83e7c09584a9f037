// The built library delivering a simulated camera's audio track: each codec the media server sends
// reaches the host as class-2 messages on the input's audio channel, after the first video frame, and
// FFmpeg decodes what the host got to the server's tone; mu-law arrives byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "child_process.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"
#include "support/audio_samples.h"

namespace tessera::system_test {
namespace {

constexpr uint64_t kAudioChannel = 0x1a0110;  // device 1, input 16 + 0, stream 0
constexpr uint64_t kAudioSubtype = 0x1000080;
constexpr double kToneHz = 440;
constexpr double kSampleRate = 8000;
constexpr unsigned kAac16kHzIndex = 8;  // the server's AAC runs at 16 kHz

// The server's own mu-law bytes: the tone of its pipeline, made by GStreamer alone. Every client gets a
// pipeline of its own from the tone's first sample on.
std::optional<std::string> ServerMuLaw(std::size_t buffers) {
  return tessera::camera::RunForOutput({"/usr/bin/gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=440",
                                        "volume=0.5", "samplesperbuffer=160", "num-buffers=" + std::to_string(buffers),
                                        "!", "audio/x-raw,format=S16LE,rate=8000,channels=1", "!", "mulawenc", "!",
                                        "fdsink", "fd=1"});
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
  if (codec == "g726") options.audioClip = tessera::testing::TestToneG726();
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
  // FFmpeg decodes what the host got to the server's tone.
  const std::string path = "received-audio";
  std::ofstream out(path, std::ios::binary);
  tessera::testing::RawAudio format = tessera::testing::RawAudio::kMuLaw;
  if (codec == "aac") {
    // Each frame is one access unit behind a section of one 16-bit AU header that gives its size.
    format = tessera::testing::RawAudio::kAdts;
    for (const Received* m : AudioOf(record)) {
      ASSERT_GT(m->frame.size(), 4u);
      EXPECT_EQ(m->frame[0], 0x00);
      EXPECT_EQ(m->frame[1], 0x10);
      EXPECT_EQ(((m->frame[2] << 8 | m->frame[3]) >> 3), static_cast<int>(m->frame.size() - 4));
      const auto header = tessera::testing::AdtsHeader(m->frame.size() - 4, kAac16kHzIndex);
      out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
      out.write(reinterpret_cast<const char*>(m->frame.data() + 4), static_cast<std::streamsize>(m->frame.size() - 4));
    }
  } else {
    if (codec == "g726") {
      // 20 ms of 4-bit code words, the first of each byte in its low bits.
      format = tessera::testing::RawAudio::kG726Le32;
      EXPECT_EQ(AudioOf(record).front()->frame.size(), 80u);
    } else {
      // Mu-law at 8 kHz, whatever the camera sent: 20 ms packets of 160 samples.
      EXPECT_EQ(AudioOf(record).front()->frame.size(), 160u);
    }
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  }
  out.close();
  const auto decoded = tessera::testing::DecodeAudioSamples(path, format);
  ASSERT_TRUE(decoded.has_value()) << "FFmpeg could not decode what the host received";
  ASSERT_GE(decoded->size(), 8000u);
  EXPECT_NEAR(tessera::testing::ToneFrequency(*decoded, kSampleRate), kToneHz, 5.0);
  // Past the decoder's first tenth of a second the tone is clean, not noise around the same crossings.
  const std::span<const int16_t> settled = std::span<const int16_t>(*decoded).subspan(800);
  EXPECT_GT(tessera::testing::ToneShare(settled, kToneHz, kSampleRate), 0.99);
  if (codec == "pcmu") {
    // The camera's mu-law reaches the host byte for byte: what it got is a run of the server's bytes.
    const auto server = ServerMuLaw(3000);
    ASSERT_TRUE(server.has_value());
    const std::string got(samples.begin(), samples.end());
    const std::size_t at = server->find(got.substr(0, 160));
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(server->compare(at, got.size(), got) == 0) << "from byte " << at << " of the server's tone";
  }
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Audio sample size change. Old 0. New "), 1u)
      << LogText(record);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioFramesTest, ::testing::Values("pcmu", "pcma", "l16", "aac", "g726"));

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
