// A run of RTP payloads through the MPEG-4 Visual depacketiser: [16-bit sequence, the top bit the marker]
// [16-bit length][payload]... Every unit it hands out is non-empty, within the size limit, and the units
// of one packet follow one another.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/byte_order.h"
#include "rtsp/mp4v_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  std::span<const uint8_t> input(data, size);
  Mp4vDepacketizer depacketizer;
  while (input.size() >= 4) {
    const uint16_t word = ReadU16(input);
    const std::size_t length = std::min<std::size_t>(ReadU16(input.subspan(2)), input.size() - 4);
    const auto& units = depacketizer.Push(word & 0x7FFF, (word & 0x8000) != 0, input.subspan(4, length));
    input = input.subspan(4 + length);
    std::size_t total = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i].empty()) std::abort();
      if (i > 0 && units[i].data() != units[i - 1].data() + units[i - 1].size()) std::abort();
      total += units[i].size();
    }
    if (total > Mp4vDepacketizer::kMaxUnitBytes) std::abort();
  }
  return 0;
}
