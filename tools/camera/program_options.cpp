/*
 * Turns the argument list into one ProgramOptions, or into an error text and no options. A single
 * pass reads each option and checks its value alone; the checks after the loop cover what depends
 * on several options, so the order of the arguments does not matter to them. The last step copies
 * the camera's codecs, recordings, clock offset and login into the media server's options, which
 * keeps the streams in line with the SOAP answers. That copy has to come after the loop, when the
 * camera's settings are final.
 */
#include "program_options.h"

#include <charconv>

namespace tessera::camera {

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this file. The ranges and defaults in the text are not derived from
// the parser, so a change there has to be repeated here.
const char kUsage[] =
    "usage: tessera-camera --port PORT [--cameras N] [--auth none|basic|digest|wsse|deny]\n"
    "                      [--user NAME] [--password TEXT] [--offset SECONDS]\n"
    "                      [--sources N] [--profiles N] [--media1-only] [--capabilities-only]\n"
    "                      [--no-deviceio] [--rtsp-port PORT] [--answers DIR] [--bodies DIR]\n"
    "                      [--front-port PORT] [--codecs h264,h265,jpeg,mpeg4]\n"
    "                      [--media [--clip FILE] [--media-udp-only | --media-tcp-only]\n"
    "                       [--media-backchannel FILE]]\n"
    "                      [--metadata none|plain|events|in-profiles]\n"
    "                      [--odd-answer OPERATION=other-element|unexpected-child|empty-400|oversized]...\n"
    "                      [--motion-every SECONDS] [--analytics cell|region] [--fault OPERATION]...\n"
    "                      [--recording TOKEN[=FROM:TO]]... [--search-waits N]\n"
    "                      [--search-end completed|unknown|no-result-list] [--ignore-search-limits]\n"
    "                      [--replay-port TEXT] [--replay-mode live|no-extension|plain]\n"
    "Serves N simulated ONVIF cameras on 127.0.0.1, ports PORT to PORT+N-1, and prints one line per\n"
    "request: steady time, port, connection, operation, authentication, status. --bodies writes each\n"
    "request body to DIR/<port>-<number>-<operation>.xml; --front-port makes the answers name\n"
    "PORT+i for camera i, where a TLS front listens. --codecs gives a source's profiles their codecs in\n"
    "turn (default h264,h265,jpeg). --odd-answer answers the operation (\"GetProfiles\" or\n"
    "\"tr2:GetProfiles\") with another body element, its own with an unexpected child, an empty HTTP 400\n"
    "or its own padded past 16 MiB.\n"
    "Stream URIs are rtsp://127.0.0.1:RTSP-PORT/<profile token> (RTSP-PORT 554 unless given), with\n"
    "http:// in place of rtsp:// when RTSP tunnelled over HTTP is asked for.\n"
    "--media starts the cameras' RTSP server (media/tessera-media-server, GStreamer) as a child process\n"
    "that this program owns and ends; it listens on --rtsp-port, or on a free port that the stream URIs\n"
    "then name, and prints \"media at rtsp://127.0.0.1:PORT\". It serves the profiles' paths (source and\n"
    "profile numbers below 16), each in its profile's codec: --clip replays an Annex-B H.264 file\n"
    "without end to all clients of an H.264 profile at once, otherwise it encodes a test pattern for\n"
    "each client (there is no MPEG-4 encoder: MPEG-4 profiles are not served). With --auth basic, digest\n"
    "or wsse it asks for Digest with the same user and password. --media-backchannel offers every stream\n"
    "the ONVIF audio back-channel and appends the mu-law bytes it receives to FILE.\n"
    "--metadata sets the media services' one metadata configuration: none lists an empty list, plain\n"
    "(the default) one without an Events element, events one with it, in-profiles one with events that\n"
    "every profile already holds.\n"
    "--motion-every announces a cell motion detector and starts or ends its motion on every source of\n"
    "every camera that often, for the pull-point subscriptions to carry.\n"
    "--analytics offers the analytics service with a video analytics configuration that the service's\n"
    "rule and module operations and the media services' analytics operations read and write: a cell-motion\n"
    "engine and rule, or region rules with their engine, each beside a line detector rule.\n"
    "--fault answers the operation (\"FindRecordings\" or \"tse:FindRecordings\") with an HTTP 500\n"
    "env:Receiver / ter:ActionFailed fault.\n"
    "--recording gives the cameras a recording and with it the search and replay services; FROM and TO\n"
    "are its EarliestRecording and LatestRecording in seconds from the moment of each answer (-3600:0,\n"
    "the last hour); without them the answers leave both out. A token given twice is listed twice.\n"
    "--search-waits makes GetRecordingSearchResults answer Searching N times before Completed;\n"
    "--search-end unknown answers every search state Unknown, no-result-list leaves the ResultList out;\n"
    "--ignore-search-limits answers every recording at once whatever MaxMatches and MaxResults say.\n"
    "Replay URIs are rtsp://127.0.0.1:RTSP-PORT/replay/<token>; --replay-port puts TEXT in place of\n"
    "the port. With --media the server plays each recording there, an H.264 pattern stamped with the\n"
    "replay header extension on the recording's timeline; --replay-mode makes it play a live pattern\n"
    "whatever the range (live), leave the extension out (no-extension), or refuse \"Require:\n"
    "onvif-replay\" with 551 (plain).\n";

namespace {

// "TOKEN" or "TOKEN=FROM:TO", the two times in seconds from the moment of the answer.
std::optional<RecordingSpan> ReadRecording(const std::string& text);

// Reads the whole text as one decimal number within min and max, both included. On failure *out
// keeps its former value, so a default survives a refused text.
template <typename T>
bool ReadNumber(const std::string& text, T min, T max, T* out) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end test is what refuses
  // "12x". It skips no blanks and takes no plus sign, and a number too large for T, such as 65536
  // for uint16_t, comes back as an error and not wrapped round.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Splits at the first '=' and then at the first ':' after it. "door=-3600:0" gives the token
// "door", earliest -3600 and latest 0.
std::optional<RecordingSpan> ReadRecording(const std::string& text) {
  RecordingSpan span;
  const std::size_t equals = text.find('=');
  // Without an '=' the position is npos and substr takes the whole text as the token.
  span.token = text.substr(0, equals);
  if (span.token.empty()) return std::nullopt;
  // A bare token is complete: the span goes back with its times as a new RecordingSpan has them.
  if (equals == std::string::npos) return span;
  const std::string times = text.substr(equals + 1);
  const std::size_t colon = times.find(':');
  int64_t from = 0;
  int64_t to = 0;
  constexpr int64_t kLimit = 100'000'000'000;
  // The colon test must stay first: npos + 1 wraps to 0, so the second substr would read the whole
  // text as the end time. Equal times pass, as only FROM after TO is refused.
  if (colon == std::string::npos || !ReadNumber(times.substr(0, colon), -kLimit, kLimit, &from) ||
      !ReadNumber(times.substr(colon + 1), -kLimit, kLimit, &to) || from > to)
    return std::nullopt;
  span.earliest = from;
  span.latest = to;
  // Marks the two times as offsets from the moment of an answer, not as points on the clock.
  span.relative = true;
  return span;
}

}  // namespace

// The caller must pass a valid error pointer; it is written only when nothing is returned. A
// repeated option generally overwrites the earlier value, while recordings add up. --help does not
// end the pass, so a bad argument beside it is still reported.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments, std::string* error) {
  ProgramOptions options;
  CameraSettings& camera = options.camera;
  bool portGiven = false;
  bool rtspPortGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Hands out the next argument and moves the loop index past it, so the loop does not read the
    // value as an option. The text is taken as it stands, even when it starts with dashes.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    // Prefixes the reason with the option. name refers to the element itself and not to the index,
    // so it still names the option after value() has moved on.
    const auto fail = [&](const std::string& why) -> std::optional<ProgramOptions> {
      *error = name + ": " + why;
      return std::nullopt;
    };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--motion-every") {
      const auto text = value();
      if (!text || !ReadNumber(*text, 1, 3600, &options.motionEverySeconds)) return fail("needs seconds, 1 to 3600");
      // The detector's topic goes with the timer, so subscribers can learn of the motion events
      // that will be sent.
      camera.cellMotionTopic = true;
    } else if (name == "--media1-only") {
      camera.media2 = false;
    } else if (name == "--capabilities-only") {
      camera.getServices = false;
    } else if (name == "--no-deviceio") {
      camera.deviceIo = false;
    } else if (name == "--media") {
      options.serveMedia = true;
    } else if (name == "--media-udp-only") {
      // Each of the two transport options switches the other transport off. Giving both leaves
      // none, which is caught after the loop.
      options.media.tcp = false;
    } else if (name == "--media-tcp-only") {
      options.media.udp = false;
    } else if (name == "--ignore-search-limits") {
      camera.recordings.honourLimits = false;
    } else {
      // Every name that reaches this branch takes one value, so an option without a value has to
      // be handled above it.
      const auto text = value();
      if (!text) return fail("needs a value");
      if (name == "--port") {
        // The type is spelled out because the bounds are int literals and the target is uint16_t;
        // deduction from both would conflict. Port 0 is refused by the lower bound.
        if (!ReadNumber<uint16_t>(*text, 1, 65535, &camera.port)) return fail("not a port");
        portGiven = true;
      } else if (name == "--cameras") {
        if (!ReadNumber(*text, 1, 1000, &options.cameras)) return fail("not a number from 1 to 1000");
      } else if (name == "--auth") {
        if (*text == "none") camera.auth = AuthMode::kNone;
        else if (*text == "basic") camera.auth = AuthMode::kBasic;
        else if (*text == "digest") camera.auth = AuthMode::kDigest;
        else if (*text == "wsse") camera.auth = AuthMode::kWsSecurity;
        else if (*text == "deny") camera.auth = AuthMode::kDenyAlways;
        else return fail("one of none, basic, digest, wsse, deny");
      } else if (name == "--user") {
        camera.user = *text;
      } else if (name == "--password") {
        camera.password = *text;
      } else if (name == "--offset") {
        if (!ReadNumber<int64_t>(*text, -100'000'000, 100'000'000, &camera.clockOffsetSeconds))
          return fail("not a number of seconds");
      } else if (name == "--sources") {
        // Zero is allowed, unlike for --cameras, and gives a camera without any profile.
        if (!ReadNumber(*text, 0, 64, &camera.videoSources)) return fail("not a number from 0 to 64");
      } else if (name == "--profiles") {
        if (!ReadNumber(*text, 0, 64, &camera.profilesPerSource)) return fail("not a number from 0 to 64");
      } else if (name == "--rtsp-port") {
        if (!ReadNumber<uint16_t>(*text, 1, 65535, &camera.rtspPort)) return fail("not a port");
        rtspPortGiven = true;
      } else if (name == "--answers") {
        camera.answersDir = *text;
      } else if (name == "--bodies") {
        options.bodiesDir = *text;
      } else if (name == "--front-port") {
        if (!ReadNumber<uint16_t>(*text, 1, 65535, &options.frontPort)) return fail("not a port");
      } else if (name == "--analytics") {
        // The kind is stored as text, so it is checked here, before it reaches the settings.
        if (*text != "cell" && *text != "region") return fail("cell or region");
        camera.analyticsService = true;
        camera.analyticsKind = *text;
      } else if (name == "--metadata") {
        // "in-profiles" includes what "events" does and also puts the configuration into the
        // profiles. "plain" changes nothing, since it stands for the settings' defaults.
        if (*text == "none") {
          camera.metadataConfiguration = false;
        } else if (*text == "events" || *text == "in-profiles") {
          camera.metadataEvents = true;
          camera.profileMetadata = *text == "in-profiles";
        } else if (*text != "plain") {
          return fail("none, plain, events or in-profiles");
        }
      } else if (name == "--odd-answer") {
        const std::size_t equals = text->find('=');
        // An '=' in first place would leave the operation empty. An empty kind needs no test here,
        // as it matches none of the names below.
        if (equals == std::string::npos || equals == 0) return fail("OPERATION=KIND");
        const std::string kind = text->substr(equals + 1);
        OddAnswer odd;
        if (kind == "other-element")
          odd = OddAnswer::kOtherElement;
        else if (kind == "unexpected-child")
          odd = OddAnswer::kUnexpectedChild;
        else if (kind == "empty-400")
          odd = OddAnswer::kEmptyHttp400;
        else if (kind == "oversized")
          odd = OddAnswer::kOversized;
        else
          return fail("one of other-element, unexpected-child, empty-400, oversized");
        // The key keeps a prefix if one was given: "tr2:GetProfiles=oversized" is stored under
        // "tr2:GetProfiles". Naming the same operation again replaces its kind.
        camera.oddAnswers[text->substr(0, equals)] = odd;
      } else if (name == "--fault") {
        camera.faults[*text] = FaultSpec{"env:Receiver", "ter:ActionFailed", "The camera failed the action", 500};
      } else if (name == "--recording") {
        const auto span = ReadRecording(*text);
        if (!span) return fail("TOKEN or TOKEN=FROM:TO, FROM not after TO");
        // Appended without a look for duplicates, so the order and repeats of the command line are
        // kept.
        camera.recordings.spans.push_back(*span);
      } else if (name == "--search-waits") {
        if (!ReadNumber(*text, 0, 1000, &camera.recordings.searchingAnswers))
          return fail("not a number from 0 to 1000");
      } else if (name == "--search-end") {
        if (*text == "completed")
          camera.recordings.searchEnd = SearchEnd::kCompleted;
        else if (*text == "unknown")
          camera.recordings.searchEnd = SearchEnd::kUnknown;
        else if (*text == "no-result-list")
          camera.recordings.searchEnd = SearchEnd::kNoResultList;
        else
          return fail("completed, unknown or no-result-list");
      } else if (name == "--replay-port") {
        camera.recordings.replayPort = *text;
      } else if (name == "--replay-mode") {
        // Checked here because the mode is kept as text. Leaving the option out keeps the string
        // empty, which the check for --media below relies on.
        if (*text != "live" && *text != "no-extension" && *text != "plain") return fail("live, no-extension or plain");
        options.media.replayMode = *text;
      } else if (name == "--clip") {
        options.media.clip = *text;
      } else if (name == "--media-backchannel") {
        options.media.backchannel = *text;
      } else if (name == "--codecs") {
        std::vector<Codec> codecs;
        std::string_view rest = *text;
        // Cuts one item off the front in each round. For "h264,jpeg" the first comma is at 4,
        // which leaves "jpeg"; the next search finds none and takes the remaining 4 characters.
        while (!rest.empty()) {
          const std::size_t comma = std::min(rest.find(','), rest.size());
          const std::string_view item = rest.substr(0, comma);
          // The min matters for the last item, where comma + 1 is one more than what is left and
          // remove_prefix may not go past the end. A trailing comma therefore ends the loop
          // quietly, while a leading or doubled one gives an empty item and fails.
          rest.remove_prefix(std::min(comma + 1, rest.size()));
          if (item == "h264")
            codecs.push_back(Codec::kH264);
          else if (item == "h265")
            codecs.push_back(Codec::kH265);
          else if (item == "jpeg")
            codecs.push_back(Codec::kJpeg);
          else if (item == "mpeg4")
            codecs.push_back(Codec::kMpeg4);
          else
            return fail("h264, h265, jpeg or mpeg4, comma-separated");
        }
        // Reached with an empty list only when the value itself is empty.
        if (codecs.empty()) return fail("h264, h265, jpeg or mpeg4, comma-separated");
        // The list replaces the default as a whole, and only once every item has been accepted.
        // Repeats stay, so "h264,h264,jpeg" gives two profiles out of three H.264.
        camera.codecs = std::move(codecs);
      } else {
        *error = "unknown option " + name;
        return std::nullopt;
      }
    }
  }
  // Help needs no port, so the usage can be asked for alone.
  if (!options.help && !portGiven) {
    *error = "--port is required";
    return std::nullopt;
  }
  // Camera i uses port + i, so the last one is port + cameras - 1: port 65000 with 1000 cameras
  // would reach 65999 and is refused. The sum is made in int, as uint16_t would wrap. A front port
  // of 0 means there is none, and its range is then not checked.
  if (static_cast<int>(camera.port) + options.cameras - 1 > 65535 ||
      (options.frontPort != 0 && static_cast<int>(options.frontPort) + options.cameras - 1 > 65535)) {
    *error = "--cameras: the ports run past 65535";
    return std::nullopt;
  }
  if (!options.media.udp && !options.media.tcp) {
    *error = "--media-udp-only and --media-tcp-only leave no transport";
    return std::nullopt;
  }
  // Finds the media options by their departure from the defaults: both transports on and the three
  // texts empty. A new media option with another default needs its own term here.
  if (!options.serveMedia && (!options.media.clip.empty() || !options.media.udp || !options.media.tcp ||
                              !options.media.replayMode.empty() || !options.media.backchannel.empty())) {
    *error = "--clip, --media-* and --replay-mode go with --media";
    return std::nullopt;
  }
  // From here on the media server's options are filled from the camera's, so that it serves what
  // the answers describe. Without --media this step is skipped.
  if (options.serveMedia) {
    // A clip feeds every camera's clients from one pipeline, as the benchmark's many streams need.
    options.media.loop = options.media.shared = !options.media.clip.empty();
    // Each profile path in the codec the camera's answers give it.
    options.media.codecs = camera.codecs;
    // Looks at the final list, whichever order --codecs and --media came in. One MPEG-4 entry is
    // enough to refuse, even among codecs that can be encoded.
    for (const Codec codec : camera.codecs) {
      if (codec == Codec::kMpeg4) {
        *error = "--media has no MPEG-4 encoder: --codecs mpeg4 goes without --media";
        return std::nullopt;
      }
    }
    // The port is handed over only when it was given. Otherwise the media options keep their own,
    // and the default in the camera's settings is not forced on the server.
    if (rtspPortGiven) options.media.port = camera.rtspPort;
    // The recordings the search lists are the ones the replay URIs play.
    options.media.recordings = camera.recordings.spans;
    // One camera clock: its streams' sender reports are as far off as its answers.
    options.media.clockOffsetSeconds = camera.clockOffsetSeconds;
    // WS-Security is a SOAP matter that RTSP lacks, yet its user and password still protect the
    // streams. With none or deny the media server's login stays as it was.
    if (camera.auth == AuthMode::kBasic || camera.auth == AuthMode::kDigest || camera.auth == AuthMode::kWsSecurity) {
      options.media.user = camera.user;
      options.media.password = camera.password;
    }
  }
  return options;
}

}  // namespace tessera::camera
