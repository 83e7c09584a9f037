#include "support/media_server.h"

#include <unistd.h>

#include "support/frame_hashes.h"

namespace tessera::testing {

namespace {

// Prints what is missing, or nothing.
constexpr char kProbe[] = R"(
import sys
try:
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import Gst, GstRtspServer
except (ImportError, ValueError) as e:
    print("GStreamer's RTSP server for Python is missing: %s" % e)
    sys.exit(0)
Gst.init(None)
needed = ["filesrc", "multifilesrc", "h264parse", "rtph264pay", "matroskademux", "videotestsrc", "x264enc",
          "h265parse", "rtph265pay", "x265enc", "jpegparse", "rtpjpegpay", "jpegenc", "mpeg4videoparse", "rtpmp4vpay",
          "parsebin", "wavparse", "rtpg726pay", "rtppcmudepay"]
missing = [name for name in needed if Gst.ElementFactory.find(name) is None]
if missing:
    print("GStreamer elements are missing: " + ", ".join(missing))
)";

std::string Probe() {
  const std::string python = camera::MediaServerInterpreter();
  if (access(python.c_str(), X_OK) != 0) return python + " is missing";
  if (access(camera::MediaServerProgram().c_str(), R_OK) != 0) return camera::MediaServerProgram() + " is missing";
  if (std::string ffmpeg = FfmpegUnavailable(); !ffmpeg.empty()) return ffmpeg;
  for (const std::string& clip : {TestClip(), TestClipWithBFrames(), TestClipH265(), TestClipH265WithBFrames(),
                                  TestClipJpeg(), TestClipMpeg4(), TestToneG726()})
    if (access(clip.c_str(), R_OK) != 0) return clip + " was not made";
  const auto said = camera::RunForOutput({python, "-c", kProbe});
  if (!said) return python + " could not look for GStreamer";
  std::string reason = *said;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

}  // namespace

std::string MediaServerUnavailable() {
  static const std::string reason = Probe();
  return reason;
}

std::string TestClip() { return TESSERA_TEST_CLIP; }
std::string TestClipWithBFrames() { return TESSERA_TEST_CLIP_BFRAMES; }
std::string TestClipH265() { return TESSERA_TEST_CLIP_H265; }
std::string TestToneG726() { return TESSERA_TEST_TONE_G726; }
std::string TestClipH265WithBFrames() { return TESSERA_TEST_CLIP_H265_BFRAMES; }
std::string TestClipJpeg() { return TESSERA_TEST_CLIP_JPEG; }
std::string TestClipMpeg4() { return TESSERA_TEST_CLIP_MPEG4; }

std::string MediaServer::Url(std::string_view path, std::string_view user, std::string_view password) const {
  std::string url = "rtsp://";
  if (!user.empty()) url += std::string(user) + ":" + std::string(password) + "@";
  return url + "127.0.0.1:" + std::to_string(Port()) + "/" + std::string(path);
}

}  // namespace tessera::testing
