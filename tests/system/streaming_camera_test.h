#pragma once
// Simulated cameras that stream through the built library: the media server they point their stream URIs
// at, the devices configured as a host configures them, and the frames the host receives waited for. A case
// sets only what it varies (the server's options, the camera's settings, the device element) and checks
// what it received.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"
#include "received_frames.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace tessera::system_test {

inline constexpr uint64_t kFirstChannel = 0x1a0100;  // device 1, input 0, stream 0
inline constexpr const char kUser[] = "admin";
inline constexpr const char kPassword[] = "Wh1sper";
// The device's address with the interleaved RTSP transport asked for.
inline constexpr std::string_view kRtspAddress = "127.0.0.1#transport=rtsp";

class StreamingCameraTest : public CameraHostTest {
 protected:
  // The test clip's pictures, which the frames received are matched against.
  void DecodeClip() {
    auto hashes = tessera::testing::DecodeFrameHashes(tessera::testing::TestClip());
    ASSERT_TRUE(hashes.has_value());
    clip = std::move(*hashes);
  }
  // The test clip, replayed without end.
  static tessera::testing::MediaServerOptions ClipOnLoop() {
    tessera::testing::MediaServerOptions options;
    options.clip = tessera::testing::TestClip();
    options.loop = true;
    return options;
  }
  void StartMedia(const tessera::testing::MediaServerOptions& options = ClipOnLoop()) {
    std::string error;
    ASSERT_TRUE(media.Start(options, &error)) << error;
  }
  // A camera whose first profile is H.264 and whose stream URIs name the media server.
  tessera::camera::CameraSettings StreamingCamera() const {
    tessera::camera::CameraSettings settings;
    settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};
    settings.rtspPort = media.Port();
    return settings;
  }
  static std::string DeviceElement(int number, uint16_t port, std::string_view address = kRtspAddress,
                                   int httpConfig = 1) {
    return "<Device Number=\"" + std::to_string(number) + "\" Enabled=\"1\" ipAddress=\"" + std::string(address) +
           "\" Port=\"" + std::to_string(port) + "\" HttpConfig=\"" + std::to_string(httpConfig) + "\" username=\"" +
           kUser + "\" password=\"" + kPassword + "\"/>";
  }
  // Lends the host's device list made of the elements.
  void Configure(const std::string& devices) {
    ASSERT_NO_FATAL_FAILURE(Send("<Nexo Delta=\"1\"><Devices ID=\"1703936\">" + devices + "</Devices></Nexo>"));
  }
  // The library started, then the devices configured.
  void StartStreaming(const std::string& devices) {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(Configure(devices));
  }
  void WaitForFrames(uint64_t channel, std::size_t count) {
    ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return FramesOf(record, channel).size() >= count; }))
        << LogText(Host().Snapshot());
  }
  // Close, with Read returned, then the media server ended: what the host received is complete.
  Record Finish() {
    CloseAndJoin();
    media.Stop();
    return Host().Snapshot();
  }

  tessera::testing::MediaServer media;
  std::vector<std::string> clip;
};

}  // namespace tessera::system_test
