// A camera that does not answer GetNetworkProtocols, through the built library: the stream URI is asked
// for the transport the stream is then played over. Without an option the tunnel is asked for, the camera
// answers an HTTP address and the stream goes through the tunnel; an option that names UDP or interleaved
// TCP asks for that, and plays it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

struct Case {
  const char* name;
  const char* address;
  const char* protocol;   // what Media2's GetStreamUri asks for
  const char* transport;  // as the stream's "Using Transport" line names it
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StreamUriTransportTest : public StreamingCameraTest, public ::testing::WithParamInterface<Case> {};

INSTANTIATE_TEST_SUITE_P(Options, StreamUriTransportTest,
                         ::testing::Values(Case{"None", "127.0.0.1", "RtspOverHttp", "rtsph"},
                                           Case{"Udp", "127.0.0.1#transport=udp", "RtspUnicast", "rtspu"},
                                           Case{"Interleaved", "127.0.0.1#transport=rtsp", "RTSP", "rtspt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StreamUriTransportTest, TheUriIsAskedForTheTransportItIsPlayedOver) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.faults["GetNetworkProtocols"] = tessera::camera::FaultSpec{};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), GetParam().address)));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 25));
  const Record record = Finish();

  std::vector<std::string> asked;
  for (const auto& request : sim.Requests(0)) {
    if (request.operation != "GetStreamUri") continue;
    const std::size_t at = request.body.find("Protocol>");
    asked.push_back(at == std::string::npos ? "" : request.body.substr(at + 9, request.body.find('<', at) - at - 9));
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), GetParam().protocol);
  EXPECT_EQ(record.LinesStartingWith("Tessera SimCam: Using Transport (" + std::string(GetParam().transport) + ")."), 1u)
      << LogText(record);
}

}  // namespace
}  // namespace tessera::system_test
