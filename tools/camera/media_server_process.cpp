/*
 * Turns a set of options into the command line of the media server script, runs it as a child
 * process and waits until it announces its port. Start first ends an earlier child, then builds
 * the arguments, launches the process and reads one line from it. The port is stored only once
 * that line has been parsed completely, so after a failed start Port() is 0. Recordings pass
 * through ReplayArguments, which merges their spans by token before they join the command line.
 */
#include "media_server_process.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tessera::camera {

namespace {

// Python and GStreamer take a few seconds to start on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(20);
// The trailing space belongs to the prefix, so that what follows it is the bare number: "ready
// 8554" leaves "8554".
constexpr std::string_view kReady = "ready ";

const char* CodecName(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return "h264";
    case Codec::kH265:
      return "h265";
    case Codec::kJpeg:
      return "jpeg";
    case Codec::kMpeg4:
      return "mpeg4";
  }
  // Reached only by a value outside the enumerators; it also gives the function a result on every
  // path.
  return "h264";
}

// A time of a span as the server reads it: Unix seconds, or seconds from each request.
std::string SpanTime(int64_t value, bool relative) {
  if (!relative) return std::to_string(value);
  if (value == 0) return "now";
  // The sign is written out and the number made positive: -3600 gives "now-3600" and 60 gives
  // "now+60".
  return value < 0 ? "now-" + std::to_string(-value) : "now+" + std::to_string(value);
}

}  // namespace

// One --replay argument per token: a token listed more than once spans all its entries; one entry
// without times, or times of both kinds, leaves it unclamped.
std::vector<std::string> ReplayArguments(const std::vector<RecordingSpan>& recordings) {
  // Collects the widest interval of one token. Once whole is set, nothing clears it, and the times
  // gathered so far are ignored.
  struct Merged {
    std::optional<int64_t> earliest;
    std::optional<int64_t> latest;
    bool relative = false;
    bool whole = false;
  };
  std::map<std::string, Merged> tokens;
  // The map sorts by token, so this list keeps the order in which tokens first appear.
  std::vector<std::string> order;
  for (const RecordingSpan& span : recordings) {
    const auto [entry, added] = tokens.try_emplace(span.token);
    Merged& merged = entry->second;
    if (added) {
      order.push_back(span.token);
      // The first entry decides the kind of times for its token; a later entry of the other kind
      // makes the token unclamped.
      merged.relative = span.relative;
    }
    if (!span.earliest || !span.latest || span.relative != merged.relative) {
      merged.whole = true;
      continue;
    }
    // For the first entry value_or supplies the entry's own time, so it is taken as it is. Spans
    // 100 to 200 and 150 to 300 merge to 100:300, and a gap between two spans is covered too.
    merged.earliest = std::min(merged.earliest.value_or(*span.earliest), *span.earliest);
    merged.latest = std::max(merged.latest.value_or(*span.latest), *span.latest);
  }
  std::vector<std::string> arguments;
  for (const std::string& token : order) {
    const Merged& merged = tokens[token];
    std::string argument = "--replay=" + token;
    // Both times are set here: a token exists only through an entry, and an entry lacking a time
    // would have set whole.
    if (!merged.whole)
      argument += "=" + SpanTime(*merged.earliest, merged.relative) + ":" + SpanTime(*merged.latest, merged.relative);
    arguments.push_back(argument);
  }
  return arguments;
}

// Debian's gi module belongs to Debian's own interpreter, whatever python3 comes first on PATH.
const char* MediaServerInterpreter() { return "/usr/bin/python3"; }
std::string MediaServerProgram() { return TESSERA_MEDIA_SERVER; }

// Returns true once the child has announced its port. The error pointer must not be null, as it is
// written when no port arrives.
bool MediaServerProcess::Start(const MediaServerOptions& options, std::string* error) {
  // Ends a previous child and resets the port, so that a failure below can't leave the old port
  // visible.
  Stop();
  std::vector<std::string> arguments = {MediaServerInterpreter(), MediaServerProgram(), "--port",
                                        std::to_string(options.port)};
  std::string codecs;
  // Joins the names with commas, as in "--codecs=h264,jpeg"; an empty list leaves the option out.
  for (const Codec codec : options.codecs) codecs += std::string(codecs.empty() ? "" : ",") + CodecName(codec);
  if (!codecs.empty()) arguments.push_back("--codecs=" + codecs);
  arguments.insert(arguments.end(), {"--gop", std::to_string(options.gop), "--bframes", std::to_string(options.bframes),
                                     "--size", std::to_string(options.width) + "x" + std::to_string(options.height),
                                     "--fps", std::to_string(options.fps)});
  if (!options.clip.empty()) {
    arguments.push_back("--clip=" + options.clip);
    arguments.push_back(std::string("--clip-codec=") + CodecName(options.clipCodec));
    if (options.loop) arguments.push_back("--loop");
  }
  if (!options.parameterSetsInBand) arguments.push_back("--parameter-sets=sdp");
  if (options.shared) arguments.push_back("--shared");
  // Offset comes first, then period: 500 and 2000 give "--key-phase=500/2000". A period of 0 drops
  // the option, whatever the offset.
  if (options.keyPhasePeriodMs > 0)
    arguments.push_back("--key-phase=" + std::to_string(options.keyPhaseOffsetMs) + "/" +
                        std::to_string(options.keyPhasePeriodMs));
  for (const std::string& path : options.extraPaths) arguments.push_back("--path=" + path);
  if (options.clockOffsetSeconds != 0)
    arguments.push_back("--clock-offset=" + std::to_string(options.clockOffsetSeconds));
  if (!options.metadataScript.empty()) arguments.push_back("--metadata=" + options.metadataScript);
  if (!options.audio.empty()) arguments.push_back("--audio=" + options.audio);
  const std::vector<std::string> replays = ReplayArguments(options.recordings);
  arguments.insert(arguments.end(), replays.begin(), replays.end());
  if (!options.replayMode.empty()) arguments.push_back("--replay-mode=" + options.replayMode);
  if (!options.audioClip.empty()) arguments.push_back("--audio-clip=" + options.audioClip);
  if (!options.backchannel.empty()) arguments.push_back("--backchannel=" + options.backchannel);
  if (options.backchannelSetupStatus != 0)
    arguments.push_back("--backchannel-setup=" + std::to_string(options.backchannelSetupStatus));
  // With both transports enabled the option is left out; it is passed only to restrict the server.
  if (!options.udp || !options.tcp) arguments.insert(arguments.end(), {"--protocols", options.udp ? "udp" : "tcp"});
  // The "=" form, so that a password beginning with '-' is not taken for an option.
  if (!options.user.empty() || !options.password.empty())
    arguments.insert(arguments.end(), {"--user=" + options.user, "--password=" + options.password});

  if (!process_.Start(arguments, error)) return false;
  const auto line = process_.ReadLine(kStartLimit);
  uint16_t port = 0;
  if (line && line->starts_with(kReady)) {
    const std::string_view number = std::string_view(*line).substr(kReady.size());
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), port);
    // The whole rest of the line must be a number that fits 16 bits. "8554x" stops early and 70000
    // is out of range; both end up as port 0.
    if (failure != std::errc() || end != number.data() + number.size()) port = 0;
  }
  // Port 0 stands for every failure: no line within the limit, another line, or a bad number. The
  // child may still be running then, so it is stopped before returning.
  if (port == 0) {
    *error = "the media server announced no port" + (line ? ": " + *line : std::string());
    process_.Stop();
    return false;
  }
  port_ = port;
  return true;
}

}  // namespace tessera::camera
