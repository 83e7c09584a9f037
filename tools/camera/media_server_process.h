#pragma once
// The cameras' RTSP server (media/tessera-media-server, run by Debian's Python with GStreamer) as a child
// process: started with a port of its choosing, which it announces, and ended by its process id.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace tessera::camera {

struct MediaServerOptions {
  std::string clip;     // an Annex-B (or Matroska) H.264 file to replay; empty: a generated test pattern
  bool loop = false;    // replay the clip without end
  // One pipeline for all clients of a path, where one client that stops reading over TCP holds up the
  // others; otherwise each client gets its own, from the first picture.
  bool shared = false;
  bool udp = true;
  bool tcp = true;       // also carries the HTTP tunnel
  std::string user;      // with a password: every request needs Digest
  std::string password;
  uint16_t port = 0;     // 0: a free port
  // Served beside the cameras' own /Profile_<source>_<profile> (both below 16).
  std::vector<std::string> extraPaths;
  // The camera clock minus the machine's, for the wall-clock times of the sender reports.
  int64_t clockOffsetSeconds = 0;
  // A metadata track played from this script file (tessera-media-server --metadata); empty: none.
  std::string metadataScript;
  // For the generated pattern.
  int gop = 25;
  int bframes = 0;
  int width = 640;
  int height = 360;
  int fps = 25;
};

// The interpreter and the script that serve the media.
const char* MediaServerInterpreter();
std::string MediaServerProgram();

class MediaServerProcess {
 public:
  // Starts the server and waits for its "ready PORT" line.
  bool Start(const MediaServerOptions& options, std::string* error);
  void Stop() {
    process_.Stop();
    port_ = 0;
  }

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return process_.Pid(); }

 private:
  ChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace tessera::camera
