// The metadata track's framing: pieces of any size, with or without the end marker, with or without an
// ignore list. Nothing crashes, every element the parser cut out is a whole element (from a start tag to
// the end of a tag; a marked piece that starts a document is handed on as it came), and the framer never
// holds more than its limit beyond one piece.
//
// Input: one byte of options (bit 0: the ignore list ["tt:MetadataStream"]), then pieces, each a control
// byte (bit 7: the marker, bits 0 to 6: the length) and that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/metadata_framer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using tessera::context::MetadataFramer;
  if (size == 0) return 0;
  MetadataFramer framer;
  const bool ignoring = (data[0] & 1) != 0;
  if (ignoring) framer.SetIgnoredElements({"tt:MetadataStream"});
  bool parsed = false;
  const auto sink = [&](std::string_view element, bool) {
    if (!parsed) return;
    Check(element.size() >= 3);
    Check(element.front() == '<');
    Check(element.back() == '>');
  };
  std::size_t at = 1;
  while (at < size) {
    const uint8_t control = data[at++];
    const std::size_t length = std::min<std::size_t>(control & 0x7f, size - at);
    const bool marker = (control & 0x80) != 0;
    parsed = ignoring && !(marker && framer.Idle());
    framer.Feed(data + at, length, marker, sink);
    at += length;
    Check(framer.BufferedBytes() <= MetadataFramer::kMaxBufferedBytes + length);
    Check(framer.Depth() <= MetadataFramer::kMaxDepth);
  }
  return 0;
}
