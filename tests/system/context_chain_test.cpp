// The built library setting up the streams of a simulated camera on 127.0.0.1: after the device's own
// profile request, each stream context confirms its profile, reads its encoder and asks for its stream
// URI, over Media2 by default and over Media1 when the device option asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

class ContextChainTest : public StreamingCameraTest {
 protected:
  // The profile, encoder and stream URI requests after the device's own profile list; the device's
  // audio probes that follow that list are its own.
  std::vector<std::string> ContextRequests(const std::string& service) {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    bool afterDevice = false;
    for (const Seen& request : seen) {
      if (request.target.find(service) == std::string::npos) continue;
      if (!afterDevice) {
        afterDevice = request.operation == "GetProfiles";
        continue;
      }
      if (request.operation.starts_with("GetAudio")) continue;
      out.push_back(request.operation);
    }
    return out;
  }
  // The library started, then the device configured with the options in its address.
  void Start(uint16_t port, const std::string& options) {
    ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, port, "127.0.0.1" + options)));
  }
};

TEST_F(ContextChainTest, Media2CameraStreamsRunTheirSetUpInOrder) {
  tessera::camera::CameraSettings settings;
  settings.audioSources = 0;  // the video chains alone: the audio set-up has tests of its own
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0), ""));
  ASSERT_TRUE(WaitForCount("GetStreamUri", 2)) << ::testing::PrintToString(ContextRequests("media2"));
  const std::vector<std::string> chain = {"GetProfiles", "GetVideoEncoderConfigurationOptions",
                                          "GetVideoEncoderConfigurations", "GetStreamUri"};
  std::vector<std::string> both = chain;
  both.insert(both.end(), chain.begin(), chain.end());
  EXPECT_EQ(ContextRequests("media2"), both) << "stream 0, then stream 1, each chain whole";
  EXPECT_TRUE(ContextRequests("/media_service").empty());
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Attempt to reserve encoder of type 5 for input 0 context 0 successful"),
            1u);
  // The camera's capabilities offer RTP over RTSP, which the device takes as the camera's transport.
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Media2 HTTP video transport rtsp from config"
                                     " source Camera"),
            1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Ok to begin playback"), 1u);
  for (const Received& message : record.messages) {

    if (message.IsLogLine()) {
      EXPECT_EQ(message.text.find("Wh1sper"), std::string::npos) << message.text;
    }
  }
}

TEST_F(ContextChainTest, Media2OnlyCameraStreamsWithoutAMediaAddress) {
  tessera::camera::CameraSettings settings;
  settings.media = false;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0), ""));
  const std::string playback = "127.0.0.1: Context Tessera SimCam. Ok to begin playback";
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(playback) > 0; }));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith(playback), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Request: TrtGetAudioSources"), 0u);
  // One connection sequence: a request with no address to go to closes nothing.
  const auto requests = sim.Requests(0);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& request) { return request.operation == "GetSystemDateAndTime"; }),
            1)
      << "the device is not closed and connected again";
}

TEST_F(ContextChainTest, Media1OptionRunsTheMedia1SetUp) {
  tessera::camera::CameraSettings settings;
  settings.audioSources = 0;  // the video chains alone: the audio set-up has tests of its own
  settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0), "#media1=on#transport=udp"));
  ASSERT_TRUE(WaitForCount("GetStreamUri", 2)) << ::testing::PrintToString(ContextRequests("/media_service"));
  const std::vector<std::string> chain = {"GetProfile", "GetVideoEncoderConfigurationOptions",
                                          "GetVideoEncoderConfigurations", "GetVideoEncoderConfiguration",
                                          "GetStreamUri"};
  std::vector<std::string> both = chain;
  both.insert(both.end(), chain.begin(), chain.end());
  EXPECT_EQ(ContextRequests("/media_service"), both);
  EXPECT_TRUE(ContextRequests("media2").empty());
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Media1 HTTP video transport udp from config"
                                     " source ParamOverride"),
            1u);
}

TEST_F(ContextChainTest, FramesOfTheFirstStreamReachTheHostOnItsChannelId) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  tessera::testing::MediaServerOptions options;
  options.loop = true;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  sim.AddCamera(StreamingCamera());
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0), "#transport=rtsp"));
  const auto frames = [](const Record& record) {
    return std::count_if(record.messages.begin(), record.messages.end(),
                         [](const Received& m) { return m.messageClass == 1; });
  };
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return frames(record) >= 25; }));
  const Record record = Finish();
  for (const Received& message : record.messages) {
    if (message.messageClass != 1) continue;
    EXPECT_EQ(message.source, 0x1a0100u);
    EXPECT_EQ(message.subtype, 0x1000040u);
  }
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: Using Transport (rtspt)."), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Tessera SimCam Context 0 Connection status changed to 1"), 1u);
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam (1)"), 0u) << "stream 1 is not configured by the host";
}

}  // namespace
}  // namespace tessera::system_test
