// A camera's stream URIs lead to the media server: in-process cameras pointed at a server a test runs, and
// tessera-camera running its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "camera_sim.h"
#include "child_process.h"
#include "soap_client.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace tessera::camera {
namespace {

namespace harness = ::tessera::testing;

// Follows a stream URI from a camera's SOAP answer to the pictures it delivers, and compares their
// hashes with those of the source clip. The first test starts the media server itself and gives
// its port to an in-process camera; the second starts the program as a child and learns the port
// from its output. FreePort finds the child an HTTP port, and Accepts shows by a loopback
// connection whether the media port still listens after the child has stopped. Both tests are
// skipped where there is no media server.
bool Accepts(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(socket);
  return accepted;
}

// A port that was free a moment ago.
uint16_t FreePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the kernel picks an unused one, and getsockname is
  // needed to learn which.
  bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  // The port must be released before it is returned, or the program could not bind it.
  close(socket);
  return ntohs(address.sin_port);
}

TEST(CameraMedia, BothMediaServicesAnswerTheServersStreams) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto source = harness::DecodeFrameHashes(harness::TestClip());
  ASSERT_TRUE(source);
  harness::MediaServer server;
  harness::MediaServerOptions options;
  options.clip = harness::TestClip();
  options.user = "admin";
  options.password = "secret";
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;

  CameraSim sim;
  CameraSettings settings;
  // The server has to be started first, since its port is read here and the camera builds its URIs
  // from it.
  settings.rtspPort = server.Port();
  const int camera = sim.AddCamera(settings);
  const std::string root = "http://127.0.0.1:" + std::to_string(sim.Port(camera));
  testing::SoapClient client;
  const struct {
    std::string path;
    std::string_view ns;
  } services[] = {{"/onvif/media_service", testing::kMediaNs}, {"/onvif/media2_service", testing::kMedia2Ns}};
  for (const auto& service : services) {
    const auto answer = testing::ParseAnswer(
        client.Post(root + service.path, testing::Envelope(service.ns, "GetStreamUri",
                                                           "<x:ProfileToken>Profile_0_0</x:ProfileToken>"))
            .body);
    const std::string uri = testing::FindText(answer.body, "Uri");
    ASSERT_EQ(uri, server.Url("Profile_0_0")) << service.path;
    // The camera's credentials open its streams, as they do on cameras.
    const auto received = harness::ReceiveWithFfmpeg("rtsp://admin:secret@" + uri.substr(7), "tcp");
    ASSERT_TRUE(received) << service.path;
    const auto span = harness::MatchSourceSpan(*received, *source, false);
    EXPECT_TRUE(span.matches) << service.path << ": " << span.mismatch;
    // The span must be as long as the clip, so a stream that matches but breaks off early still
    // fails.
    EXPECT_EQ(span.count, source->size()) << service.path;
  }
}

TEST(CameraMedia, TheProgramRunsItsOwnServerAndEndsIt) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ChildProcess program;
  std::string error;
  ASSERT_TRUE(program.Start({TESSERA_CAMERA_PROGRAM, "--port", std::to_string(FreePort()), "--media", "--clip",
                             harness::TestClip(), "--auth", "digest", "--password", "pw"},
                            &error))
      << error;
  // The program prints the media line before the camera line, so the two reads must keep this
  // order.
  const auto announced = program.ReadLine(std::chrono::seconds(30));
  ASSERT_TRUE(announced && announced->starts_with("media at rtsp://127.0.0.1:")) << announced.value_or("nothing");
  const uint16_t mediaPort = static_cast<uint16_t>(std::stoi(announced->substr(announced->rfind(':') + 1)));
  const auto camera = program.ReadLine(std::chrono::seconds(10));
  ASSERT_TRUE(camera && camera->starts_with("camera 0 at http://127.0.0.1:")) << camera.value_or("nothing");

  // A looping clip shared by all, joined at an IDR picture, for the camera's user only.
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(mediaPort) + "/Profile_0_0";
  // Without credentials nothing may arrive, so asking for a single frame is enough.
  EXPECT_FALSE(harness::ReceiveWithFfmpeg(url, "tcp", 1));
  // The looping clip has no end of its own, so the count of 100 is what ends this reception.
  const auto received = harness::ReceiveWithFfmpeg("rtsp://admin:pw@127.0.0.1:" + std::to_string(mediaPort) +
                                                        "/Profile_0_0",
                                                    "udp", 100);
  const auto source = harness::DecodeFrameHashes(harness::TestClip());
  ASSERT_TRUE(received && source);
  const auto span = harness::MatchSourceSpan(*received, *source, true);
  EXPECT_TRUE(span.matches) << span.mismatch;
  // The clip may be joined at any loop position, but only where an IDR picture stands: frames 0,
  // 25, 50 and so on.
  EXPECT_EQ(span.start % 25, 0u);
  EXPECT_EQ(span.count, 100u);

  const int status = program.Stop();
  // A child killed by a signal fails the first half, so the program must have ended by itself with
  // code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(Accepts(mediaPort));
}

}  // namespace
}  // namespace tessera::camera
