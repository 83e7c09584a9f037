#pragma once
// The stand-in host's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage_desk.h"

namespace tessera::standin {

// A document the host lends the plug-in: a configuration document goes through IOCTL, a write document
// through Write. The bytes end where the document ends, with no terminating zero.
struct LentDocument {
  enum class Kind { kConfiguration, kWrite };
  Kind kind = Kind::kConfiguration;
  std::string origin;  // the file it came from, or "command line"
  std::vector<uint8_t> bytes;
  uint64_t target = 0;      // of a write: 0 the plug-in, else a channel's address (raw data such as host audio)
  double afterSeconds = 0;  // lent this long after the run began (--after)
};

// The video frames of one channel (class-1 messages with that source id), written as they arrive: an
// H.264 or H.265 channel's frames are Annex-B access units, so the file is an elementary stream.
struct VideoOutput {
  uint64_t channel = 0;
  std::string path;
};

// Raw audio for a channel's camera (its back-channel, the channel's address with the raw-data bit 0x10):
// the file's bytes lent in blocks of 160 bytes, one each 20 ms, as G.711 at 8 kHz plays them.
struct AudioInput {
  uint64_t channel = 0;
  std::string path;
  std::vector<uint8_t> bytes;
  double delaySeconds = 0;  // after the run began
};

struct HostOptions {
  std::string library;  // empty: beside this program, else build/release/libtessera.so
  int threshold = 0;
  std::vector<LentDocument> documents;  // in the order given
  std::optional<double> seconds;        // empty: until SIGINT or SIGTERM
  std::string keyFile = "tessera-host.key";
  std::optional<VideoOutput> videoOutput;
  std::optional<VideoOutput> audioOutput;  // the audio frames (class 2) of one channel, as they arrive
  std::optional<AudioInput> audioInput;
  std::string frameGapsFile;    // empty: the gaps between frames are not kept
  bool summary = false;         // print the table of devices and channels at the end
  bool untilStreaming = false;  // close once every channel delivers, or every camera failed
  StoragePolicy storage;        // how storage reservations are answered
};

struct OptionsError {
  std::string text;
};
struct HelpWanted {};

using ParsedOptions = std::variant<HostOptions, OptionsError, HelpWanted>;

ParsedOptions ParseOptions(int argc, const char* const argv[]);
const char* Usage();

}  // namespace tessera::standin
