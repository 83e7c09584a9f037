// A run of RTP payloads through the H.265 depacketiser: a first byte whose low bit says whether units carry
// decoding order numbers, then [16-bit sequence][16-bit length][payload]... Every unit it hands out lies
// inside the payload or its own store, holds at least a NAL header and stays within the size limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/byte_order.h"
#include "rtsp/h265_depacketizer.h"

namespace {

struct Check : tessera::rtsp::H265Depacketizer::UnitSink {
  void OnNalUnit(std::span<const uint8_t> nal, bool) override {
    if (nal.size() < 2 || nal.size() > tessera::rtsp::H265Depacketizer::kMaxNalBytes) std::abort();
    volatile uint8_t first = nal.front();
    volatile uint8_t last = nal.back();
    (void)first;
    (void)last;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  if (size == 0) return 0;
  H265Depacketizer depacketizer((data[0] & 1) != 0);
  std::span<const uint8_t> input(data + 1, size - 1);
  Check sink;
  while (input.size() >= 4) {
    const uint16_t sequence = ReadU16(input);
    const std::size_t length = std::min<std::size_t>(ReadU16(input.subspan(2)), input.size() - 4);
    depacketizer.Push(sequence, input.subspan(4, length), sink);
    input = input.subspan(4 + length);
  }
  return 0;
}
