// A run of RTP payloads through the RFC 3640 depacketiser, AAC-hbr widths, or the widths of the first
// four bytes when the first is 1: [16-bit sequence, the top bit the marker][16-bit length][payload]...
// (the timestamp is the sequence over 4, so that runs of packets share one). Every unit it hands out is
// non-empty and within the size limit, and the units of a packet never overlap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/aac_depacketizer.h"
#include "rtsp/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  std::span<const uint8_t> input(data, size);
  AacPayloadFormat format{.sizeLength = 13, .indexLength = 3, .indexDeltaLength = 3};
  if (input.size() >= 4 && input[0] == 1) {
    format.sizeLength = input[1] % 33;
    format.ctsDeltaLength = input[2] % 33;
    format.auxiliaryDataSizeLength = input[3] % 33;
    format.randomAccessIndication = (input[2] & 0x80) != 0;
    input = input.subspan(4);
  }
  AacDepacketizer depacketizer(format);
  while (input.size() >= 4) {
    const uint16_t word = ReadU16(input);
    const std::size_t length = std::min<std::size_t>(ReadU16(input.subspan(2)), input.size() - 4);
    const uint16_t sequence = word & 0x7FFF;
    const auto& units = depacketizer.Push(sequence, sequence / 4u, (word & 0x8000) != 0, input.subspan(4, length));
    input = input.subspan(4 + length);
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i].empty() || units[i].size() > AacDepacketizer::kMaxUnitBytes) std::abort();
      if (i > 0 && units[i].data() < units[i - 1].data() + units[i - 1].size()) std::abort();
    }
  }
  return 0;
}
