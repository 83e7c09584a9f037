/*
 * Turns the command line into the options of a run, an error or a wish for help. ParseOptions
 * walks the arguments once from left to right and stops at the first it cannot use; the small
 * parsers answer an empty optional for bad text, and ParseOptions words the error. Document and
 * audio files are read here in full, so an unreadable one ends the program before the plug-in is
 * loaded. Output paths are only kept, not opened.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>

namespace tessera::standin {

namespace {

// LentBlocks casts a document's size to 32 bits, so a larger one would be lent with a wrong
// length.
constexpr std::size_t kMaxDocumentSize = std::numeric_limits<uint32_t>::max();

// An empty file gives an empty vector, not an error; nullopt means that opening or reading failed.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The whole text has to be the number: "12x" stops at the x and is refused, as are an empty text,
// a leading plus or space and a value beyond int. "-5" is accepted.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "CHANNEL:PATH", the channel in decimal or with 0x in hexadecimal.
std::optional<VideoOutput> ParseVideoOutput(std::string_view text) {
  // Split at the first colon, so the path may hold more of them; an empty path is refused, which
  // ParseOptions relies on for --audio-in.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view number = text.substr(0, colon);
  int base = 10;
  // from_chars does not take the prefix itself, so it is removed first: "0x1a0110:talk.raw" is
  // read as 1a0110 in base 16, which is channel 1704208, with the path "talk.raw".
  if (number.starts_with("0x") || number.starts_with("0X")) {
    number.remove_prefix(2);
    base = 16;
  }
  VideoOutput output;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), output.channel, base);
  // Refuses ":file" and "0x:file", which leave no digits, and "12z:file", where reading stops
  // before the colon.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  output.path = std::string(text.substr(colon + 1));
  return output;
}

// strtod tells where it stopped, so "5s" is refused; so are zero, negative numbers, infinity and
// NaN. "1e3" is taken as 1000.
std::optional<double> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

// Nothing ties this text to the parser or to the exit statuses in main.cpp: an option, default or
// status changed there has to be changed here by hand.
const char* Usage() {
  return "Usage: tessera-host [options]\n"
         "Loads the plug-in, opens it, runs its Read thread and prints what it sends: log lines with their level,\n"
         "documents, events and the frames per second of every channel.\n"
         "\n"
         "  --library PATH      the plug-in library (default: libtessera.so beside this program,\n"
         "                      else build/release/libtessera.so)\n"
         "  --threshold LEVEL   the answer to log-threshold queries: lines below LEVEL are not sent (default 0)\n"
         "  --config FILE       lend the configuration document in FILE (IOCTL, kind 2)\n"
         "  --config-text XML   lend XML as a configuration document\n"
         "  --write FILE        lend the write document in FILE (Write, target 0)\n"
         "  --write-text XML    lend XML as a write document\n"
         "  --after N           lend the documents given after this N seconds after the run began (a host\n"
         "                      sends a device's channel settings once the device has described them)\n"
         "  --seconds N         close after N seconds (default: run until SIGINT or SIGTERM)\n"
         "  --key-file PATH     the key of the password cipher, made when missing (default: tessera-host.key)\n"
         "  --video-out CHANNEL:FILE\n"
         "                      write the video frames of one channel (the source id of its frames, decimal or\n"
         "                      0x hexadecimal, as the frame-rate lines show it) to FILE as they arrive; an\n"
         "                      H.264 or H.265 channel gives an Annex-B stream that FFmpeg decodes\n"
         "  --audio-out CHANNEL:FILE\n"
         "                      write the audio frames of one channel (its audio channel id, such as 0x1a0110)\n"
         "                      to FILE as they arrive: mu-law for G.711, PCMA and L16 cameras\n"
         "  --audio-in CHANNEL:FILE\n"
         "                      lend the bytes of FILE to the channel (its audio channel id) as raw audio for\n"
         "                      the camera's loudspeaker, 160 bytes each 20 ms (G.711 mu-law at 8 kHz), once\n"
         "                      --audio-in-delay has passed\n"
         "  --audio-in-delay N  seconds after the run began for the first audio block (default 0)\n"
         "  --frame-gaps FILE   keep the gaps between consecutive video frames of each channel and write them\n"
         "                      to FILE at the end: one summary line with their 99th percentile, then how many\n"
         "                      fell in each 0.1 ms step; SIGUSR1 starts them anew\n"
         "  --summary           at the end, print one table: each device's address, identity and connection\n"
         "                      (for a camera that never connected, why, with the line that said so) and each\n"
         "                      channel's codec, picture size, transport and frames per second\n"
         "  --until-streaming   close once every channel the documents name has delivered frames for three\n"
         "                      seconds, or every camera failed and waits to connect again (--seconds still\n"
         "                      ends the run)\n"
         "  --storage DIR       grant every storage reservation (class-4 Command \"4\") the space it asks for,\n"
         "                      with TmpDir DIR/tmp and OutDir DIR/out (default: reservations go unanswered)\n"
         "  --storage-refuse    refuse every storage reservation (ReserveGB \"0\")\n"
         "  --help              print this text\n"
         "\n"
         "Documents are lent in the order given, after Read has started (those after --after later). Exit status: 0 when every lent block\n"
         "was released exactly once, 1 when the library failed to load, 2 on a bad command line, 3 otherwise;\n"
         "with --summary, 4 when the blocks were sound but no channel delivered a frame.\n";
}

ParsedOptions ParseOptions(int argc, const char* const argv[]) {
  HostOptions options;
  // Holds for every document that follows, until the next --after: with "--config a --after 5
  // --write b", a is lent at once and b after 5 s. "--after 0" goes back to lending at once.
  double after = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    // Seen only where an option name is expected: an error further left is answered first, and
    // behind an option that takes a value, "--help" is that value.
    if (name == "--help" || name == "-h") return HelpWanted{};
    if (name == "--summary") {
      options.summary = true;
      continue;
    }
    if (name == "--until-streaming") {
      options.untilStreaming = true;
      continue;
    }
    if (name == "--storage-refuse") {
      options.storage.refuse = true;
      continue;
    }
    // The options without a value are dealt with above, so what remains needs one more argument. A
    // last argument that lacks it is not compared with the known names, hence the wording that
    // covers both cases.
    if (i + 1 >= argc) return OptionsError{"unknown option or missing value: " + std::string(name)};
    const std::string value = argv[++i];

    if (name == "--library") {
      options.library = value;
    } else if (name == "--threshold") {
      const auto threshold = ParseInt(value);
      if (!threshold) return OptionsError{"--threshold needs a whole number, not " + value};
      options.threshold = *threshold;
    } else if (name == "--config" || name == "--write") {
      auto bytes = ReadFile(value);
      if (!bytes) return OptionsError{"cannot read " + value};
      if (bytes->size() > kMaxDocumentSize) return OptionsError{value + " is larger than a block's length can say"};
      const auto kind = name == "--config" ? LentDocument::Kind::kConfiguration : LentDocument::Kind::kWrite;
      // Target 0 marks a document, which Summarise lists on a line of its own; blocks with another
      // target are counted together. The path is kept as the origin for the messages.
      options.documents.push_back({kind, value, std::move(*bytes), 0, after});
    } else if (name == "--config-text" || name == "--write-text") {
      const auto kind =
          name == "--config-text" ? LentDocument::Kind::kConfiguration : LentDocument::Kind::kWrite;
      options.documents.push_back({kind, "command line", {value.begin(), value.end()}, 0, after});
    } else if (name == "--after") {
      // ParseSeconds would refuse 0, which is a valid delay here.
      char* end = nullptr;
      after = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(after) || after < 0)
        return OptionsError{"--after needs a number of seconds, not " + value};
    } else if (name == "--seconds") {
      options.seconds = ParseSeconds(value);
      if (!options.seconds) return OptionsError{"--seconds needs a positive number, not " + value};
    } else if (name == "--key-file") {
      options.keyFile = value;
    } else if (name == "--video-out") {
      options.videoOutput = ParseVideoOutput(value);
      if (!options.videoOutput) return OptionsError{"--video-out needs CHANNEL:FILE, not " + value};
    } else if (name == "--storage") {
      if (value.empty()) return OptionsError{"--storage needs a folder"};
      options.storage.root = value;
    } else if (name == "--audio-out") {
      // The same CHANNEL:FILE form as for video, so the same parser serves.
      options.audioOutput = ParseVideoOutput(value);
      if (!options.audioOutput) return OptionsError{"--audio-out needs CHANNEL:FILE, not " + value};
    } else if (name == "--audio-in") {
      const auto target = ParseVideoOutput(value);
      if (!target) return OptionsError{"--audio-in needs CHANNEL:FILE, not " + value};
      auto bytes = ReadFile(target->path);
      if (!bytes) return OptionsError{"cannot read " + target->path};
      // A delay given before --audio-in is carried over into the new input, so the two options may
      // come in either order.
      const double delay = options.audioInput ? options.audioInput->delaySeconds : 0;
      options.audioInput = AudioInput{target->channel, target->path, std::move(*bytes), delay};
    } else if (name == "--audio-in-delay") {
      char* end = nullptr;
      const double delay = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(delay) || delay < 0)
        return OptionsError{"--audio-in-delay needs a number of seconds, not " + value};
      // With no file named yet, this makes an input with an empty path that only holds the delay;
      // a later --audio-in fills in the rest.
      if (!options.audioInput) options.audioInput = AudioInput{};
      options.audioInput->delaySeconds = delay;
    } else if (name == "--frame-gaps") {
      options.frameGapsFile = value;
    } else {
      return OptionsError{"unknown option: " + std::string(name)};
    }
  }
  // An input that came from --audio-in has a path, so an empty one means that only the delay was
  // given. This can be told only after the last argument.
  if (options.audioInput && options.audioInput->path.empty())
    return OptionsError{"--audio-in-delay goes with --audio-in"};
  return options;
}

}  // namespace tessera::standin
