#pragma once
// The RTSP server of the simulated cameras, started by a test: it serves H.264 on 127.0.0.1 over UDP,
// interleaved TCP and the HTTP tunnel, on a port it picks and announces. Tests that need it begin with
// TESSERA_SKIP_WITHOUT_MEDIA_SERVER(), so that a machine without GStreamer or FFmpeg skips them with the
// reason.

#include <cstdint>
#include <string>
#include <string_view>

#include "media_server_process.h"

namespace tessera::testing {

using camera::MediaServerOptions;

// Empty when the server and FFmpeg can run here; otherwise what is missing.
std::string MediaServerUnavailable();

class MediaServer {
 public:
  bool Start(const MediaServerOptions& options, std::string* error) { return process_.Start(options, error); }
  void Stop() { process_.Stop(); }

  uint16_t Port() const { return process_.Port(); }
  pid_t Pid() const { return process_.Pid(); }
  // rtsp://127.0.0.1:PORT/<path>, with the user's name and password when given (already URL-escaped).
  std::string Url(std::string_view path = "Profile_0_0", std::string_view user = {},
                  std::string_view password = {}) const;

 private:
  camera::MediaServerProcess process_;
};

// The clips that the build writes beside the tests: 640x360, 25 pictures a second, 75 pictures, a key
// picture every 25, each picture unlike any other.
std::string TestClip();                 // H.264 Annex-B, no B pictures
std::string TestClipWithBFrames();      // H.264 Matroska, two B pictures between references
std::string TestClipH265();             // H.265 Matroska, closed GOPs, no B pictures
std::string TestClipH265WithBFrames();  // H.265 Matroska, closed GOPs, two B pictures between references
std::string TestClipJpeg();             // JPEG Matroska, the standard Huffman tables (every picture a key one)
std::string TestClipMpeg4();            // MPEG-4 Visual Matroska, no B pictures
// A minute of the server's own tone (440 Hz, 8 kHz) as a G.726 WAV at 32 kbit/s, for its g726 track.
std::string TestToneG726();

}  // namespace tessera::testing

#define TESSERA_SKIP_WITHOUT_MEDIA_SERVER()                                                   \
  do {                                                                                        \
    if (const std::string tesseraMediaMissing = ::tessera::testing::MediaServerUnavailable(); \
        !tesseraMediaMissing.empty())                                                         \
      GTEST_SKIP() << tesseraMediaMissing;                                                    \
  } while (false)
