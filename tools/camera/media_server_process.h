#pragma once
// The cameras' RTSP server (media/tessera-media-server, run by Debian's Python with GStreamer) as a child
// process: started with a port of its choosing, which it announces, and ended by its process id.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera_settings.h"
#include "child_process.h"

namespace tessera::camera {

struct MediaServerOptions {
  // The codec of each profile path, taken in turn over a source's profiles as the cameras take theirs;
  // other paths get the first.
  std::vector<Codec> codecs = {Codec::kH264};
  // A file to replay to the paths of clipCodec: Annex-B H.264, or Matroska of any codec; empty, or for
  // the paths of other codecs, a generated test pattern (there is none for MPEG-4).
  std::string clip;
  Codec clipCodec = Codec::kH264;
  // H.265 parameter sets and the MPEG-4 configuration before every key picture, not only in the SDP.
  bool parameterSetsInBand = true;
  bool loop = false;    // replay the clip without end
  // One pipeline for all clients of a path, where one client that stops reading over TCP holds up the
  // others; otherwise each client gets its own, from the first picture.
  bool shared = false;
  // With shared and a looped clip: the key pictures leave when Unix time in ms modulo keyPhasePeriodMs is
  // keyPhaseOffsetMs, however late the first client came (tessera-media-server --key-phase); period 0: as
  // the first client's start puts them.
  int keyPhaseOffsetMs = 0;
  int keyPhasePeriodMs = 0;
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
  // An audio track on every stream: "pcmu", "pcma", "l16", "aac" or "g726" (tessera-media-server --audio); empty: none.
  std::string audio;
  // Recordings played at /replay/<token> (tessera-media-server --replay): H.264 on the timeline of the
  // replay header extension, a range clamped to the spans of its token.
  std::vector<RecordingSpan> recordings;
  // How the replay paths misbehave: "live", "no-extension", "plain"; empty: as an ONVIF replay server.
  std::string replayMode;
  // With audio "g726": the G.726-32 WAV file it replays (--audio-clip).
  std::string audioClip;
  // Offers the ONVIF audio back-channel and appends the mu-law bytes it receives to this file
  // (tessera-media-server --backchannel); empty: no back-channel, and a request requiring it gets 551.
  std::string backchannel;
  // With the back-channel: the status its track's SETUP is answered with (--backchannel-setup); 0: set up.
  int backchannelSetupStatus = 0;
  // For the generated pattern.
  int gop = 25;
  int bframes = 0;
  int width = 640;
  int height = 360;
  int fps = 25;
};

// The server's --replay arguments for the recordings: one per token, spanning all the token's entries;
// an entry without times, or entries of both kinds (relative and absolute), leave the token unclamped.
std::vector<std::string> ReplayArguments(const std::vector<RecordingSpan>& recordings);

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
