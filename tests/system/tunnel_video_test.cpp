// Streams of cameras configured without any option, through the built library. A camera whose capabilities
// offer RTP over RTSP over TCP streams interleaved; one that does not streams through the HTTP tunnel to
// GStreamer's RTSP server, and in HTTPS mode every camera does, through TLS fronts before the camera and its
// media server. What the host receives decodes to the clip's pictures. A tunnel that refuses the
// credentials twice is logged as the stream's transport error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "media/tunnel_server.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/loopback.h"
#include "support/media_server.h"
#include "tls_front.h"

namespace tessera::system_test {
namespace {

using tessera::testing::ClosedPort;

constexpr std::size_t kFramesWanted = 50;
constexpr int kPlainHttp = 1;
constexpr int kHttps = 3;
// No option in the device's address: the stream takes the default transport.
constexpr std::string_view kPlainAddress = "127.0.0.1";

using TunnelVideoTest = StreamingCameraTest;

struct Route {
  const char* name;
  int httpConfig;
  bool rtpRtspTcp;  // what the camera's streaming capabilities offer
  bool tlsFronts;
  const char* transport;  // as the stream's "Using Transport" line names it
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class TunnelStreamTest : public TunnelVideoTest, public ::testing::WithParamInterface<Route> {};

TEST_P(TunnelStreamTest, ACameraWithoutOptionsStreamsItsClipOverTheTransportItOffers) {
  const Route& route = GetParam();
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(DecodeClip());

  // The RTSP requests inside the tunnel need Digest, as the camera's own streams do.
  tessera::testing::MediaServerOptions options = ClipOnLoop();
  options.user = kUser;
  options.password = kPassword;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.rtpRtspTcp = route.rtpRtspTcp;
  std::unique_ptr<TlsFront> mediaFront, cameraFront;
  if (route.tlsFronts) {
    // The stream URI names the media server's front, and the answers name the camera's.
    settings.rtspPort = ClosedPort();
    mediaFront = std::make_unique<TlsFront>(settings.rtspPort, media.Port(), "media");
    ASSERT_TRUE(mediaFront->Listening()) << "socat and openssl make the TLS front (scripts/setup installs them)";
    settings.advertisedPort = ClosedPort();
  }
  sim.AddCamera(settings);
  uint16_t devicePort = sim.Port(0);
  if (route.tlsFronts) {
    cameraFront = std::make_unique<TlsFront>(settings.advertisedPort, sim.Port(0), "camera");
    ASSERT_TRUE(cameraFront->Listening());
    devicePort = settings.advertisedPort;
  }

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, devicePort, kPlainAddress, route.httpConfig)));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, kFramesWanted));
  const Record record = Finish();

  const std::vector<const Received*> frames = FramesOf(record, kFirstChannel);
  EXPECT_NO_FATAL_FAILURE(ExpectFramesDecodeToSource(frames, WorkDirectory() + "/channel.h264", clip));
  EXPECT_GE(record.LinesStartingWith(std::string("Tessera SimCam: Using Transport (") + route.transport + ")."), 1u)
      << LogText(record);
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: Transport error"), 0u) << LogText(record);
}

INSTANTIATE_TEST_SUITE_P(Routes, TunnelStreamTest,
                         ::testing::Values(Route{"InterleavedTcp", kPlainHttp, true, false, "rtspt"},
                                           Route{"HttpTunnel", kPlainHttp, false, false, "rtsph"},
                                           Route{"HttpsTunnelThroughTlsFronts", kHttps, true, true, "rtsphs"}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST_F(TunnelVideoTest, ATunnelRefusingTheCredentialsTwiceIsLoggedAsATransportError) {
  // A camera whose tunnel asks for Digest and takes no answer to it.
  tessera::testing::TunnelServer tunnel;
  tunnel.SetGetAnswer([](const auto&, int) {
    return std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"5c1e\"\r\n\r\n");
  });
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) {
      tunnel.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  tessera::camera::CameraSettings settings;
  settings.rtspPort = tunnel.Port();
  settings.rtpRtspTcp = false;
  sim.AddCamera(settings);

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), kPlainAddress, kPlainHttp)));
  const bool logged = Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("Tessera SimCam: Transport error 401 - Unauthorized.") >= 1;
  });
  CloseAndJoin();
  stop = true;
  serving.join();
  ASSERT_TRUE(logged) << LogText(Host().Snapshot());

  // The first GET went without credentials, the second answered the challenge; both under one cookie.
  const auto requests = tunnel.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method(), "GET");
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  EXPECT_TRUE(requests[1].Header("Authorization").starts_with("Digest username=\"admin\"")) << requests[1].head;
  EXPECT_EQ(requests[1].Header("x-sessioncookie"), requests[0].Header("x-sessioncookie"));
  EXPECT_EQ(requests[0].Header("x-sessioncookie").size(), 22u);
}

}  // namespace
}  // namespace tessera::system_test
