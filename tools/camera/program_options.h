#pragma once
// The command line of tessera-camera.

#include <optional>
#include <string>
#include <vector>

#include "camera_settings.h"
#include "media_server_process.h"

namespace tessera::camera {

struct ProgramOptions {
  CameraSettings camera;  // the first camera; the others differ only in their port
  int cameras = 1;
  bool help = false;
  // --media: the program runs the cameras' RTSP server as its own child and points the stream URIs at it.
  bool serveMedia = false;
  MediaServerOptions media;
};

// The options, or nothing with the reason in `error`.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error);

extern const char kUsage[];

}  // namespace tessera::camera
