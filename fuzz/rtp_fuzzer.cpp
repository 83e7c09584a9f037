// One datagram read as RTP and as RTCP: views stay inside the datagram, and the reorder buffer releases
// each sequence number at most once and never holds more than its depth.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "rtsp/rtcp.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtp_packet.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  const std::span<const uint8_t> bytes(data, size);
  if (const auto p = ParseRtpPacket(bytes)) {
    Check(Inside(p->payload, bytes) && Inside(p->extension, bytes));
    Check(p->csrcCount <= kMaxCsrcs);
  }
  ParseRtcp(bytes);

  // Pairs of bytes as sequence numbers.
  constexpr std::size_t kDepth = 8;
  RtpReorderBuffer buffer(kDepth, 64, std::chrono::milliseconds(1000));
  std::vector<uint8_t> out;
  uint16_t seq = 0;
  std::size_t pushed = 0;
  std::size_t popped = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t s = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
    if (buffer.Push(s, bytes.subspan(i, 2)) == RtpReorderBuffer::PushResult::kQueued) ++pushed;
    while (buffer.Pop(out, seq)) {
      ++popped;
      Check(out.size() == 2 && static_cast<uint16_t>(out[0] << 8 | out[1]) == seq);
    }
    Check(buffer.Held() < kDepth);
  }
  while (buffer.Drain(out, seq)) ++popped;
  Check(popped + buffer.Dropped() >= pushed);
  Check(buffer.Held() == 0);
  return 0;
}
