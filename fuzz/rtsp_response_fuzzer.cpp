// Bytes as an RTSP connection delivers them: whatever the split, the demultiplexer yields the same items,
// never holds more than it was given, and a complete response never claims more bytes than arrived.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/authenticator.h"
#include "rtsp/interleave.h"
#include "rtsp/rtsp_headers.h"
#include "rtsp/rtsp_response.h"

namespace {

// Aborts instead of using assert, so a broken invariant stops the run in builds with NDEBUG too.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Takes items until Next answers kNone, so whatever is still incomplete waits for the next Append.
// The count lets two demultiplexers be compared.
std::size_t Drain(tessera::rtsp::RtpDeInterleave& demux) {
  std::size_t items = 0;
  for (auto item = demux.Next(); item.kind != tessera::rtsp::RtpDeInterleave::Item::Kind::kNone; item = demux.Next()) {
    ++items;
    if (item.kind == tessera::rtsp::RtpDeInterleave::Item::Kind::kPacket) Check(demux.IsChannelSetUp(item.channel));
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  const std::span<const uint8_t> bytes(data, size);
  const auto parse = ParseRtspResponse(bytes);
  if (parse.status == ParseStatus::kComplete) {
    Check(parse.consumed <= size);
    Check(parse.response.status >= 0 && parse.response.status <= 999);
    // The parsed values are dropped: these header parsers merely have to survive whatever text the
    // response carried.
    for (const auto value : parse.response.FindAll("WWW-Authenticate")) ParseWwwAuthenticate(value);
    if (const auto* s = parse.response.Find("Session")) ParseSessionHeader(*s);
    if (const auto* t = parse.response.Find("Transport")) {
      if (const auto header = ParseTransportHeader(*t)) ParseTransportHeader(FormatTransportHeader(*header));
    }
    if (const auto* p = parse.response.Find("Public")) ParsePublicHeader(*p);
  }

  RtpDeInterleave whole;
  RtpDeInterleave pieces;
  for (int c = 0; c < 4; ++c) {
    // Channels 0 to 3 are set up alike in both, so the two differ in nothing but how the bytes
    // arrive.
    whole.SetChannel(static_cast<uint8_t>(c), true);
    pieces.SetChannel(static_cast<uint8_t>(c), true);
  }
  Check(whole.Append(bytes));
  const std::size_t items = Drain(whole);
  std::size_t pieceItems = 0;
  // Pieces of seven bytes cut through frame headers and response lines: 16 bytes arrive as 7, 7
  // and 2. Draining after each piece makes the demultiplexer resume from a partial item.
  for (std::size_t i = 0; i < size; i += 7) {
    Check(pieces.Append(bytes.subspan(i, std::min<std::size_t>(7, size - i))));
    pieceItems += Drain(pieces);
  }
  Check(whole.Buffered() <= size);
  Check(items == pieceItems);
  Check(whole.Buffered() == pieces.Buffered());
  return 0;
}
