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
  std::string bodiesDir;  // where every request body is written, one file each; empty: nowhere
  uint16_t frontPort = 0;  // the first port that the answers name, for a TLS front; 0: the cameras' own
  bool help = false;
  // Every so many seconds each camera's cell motion detector starts or ends motion on every source; 0: never.
  int motionEverySeconds = 0;
  // --media: the program runs the cameras' RTSP server as its own child and points the stream URIs at it.
  bool serveMedia = false;
  MediaServerOptions media;
};

// The options, or nothing with the reason in `error`.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error);

extern const char kUsage[];

}  // namespace tessera::camera
