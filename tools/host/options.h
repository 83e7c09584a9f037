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
};

// The video frames of one channel (class-1 messages with that source id), written as they arrive: an
// H.264 or H.265 channel's frames are Annex-B access units, so the file is an elementary stream.
struct VideoOutput {
  uint64_t channel = 0;
  std::string path;
};

struct HostOptions {
  std::string library;  // empty: beside this program, else build/release/libtessera.so
  int threshold = 0;
  std::vector<LentDocument> documents;  // in the order given
  std::optional<double> seconds;        // empty: until SIGINT or SIGTERM
  std::string keyFile = "tessera-host.key";
  std::optional<VideoOutput> videoOutput;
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
