// A run of RTP payloads through the H.264 depacketiser: [16-bit sequence][16-bit length][payload]...
// Every unit it hands out lies inside the payload or its own fragment store and stays within the NAL
// size limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/byte_order.h"
#include "rtsp/h264_depacketizer.h"

namespace {

struct Check : tessera::rtsp::H264Depacketizer::UnitSink {
  void OnNalUnit(std::span<const uint8_t> nal, bool) override {
    if (nal.empty() || nal.size() > tessera::rtsp::H264Depacketizer::kMaxNalBytes) std::abort();
    volatile uint8_t first = nal.front();
    volatile uint8_t last = nal.back();
    (void)first;
    (void)last;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  std::span<const uint8_t> input(data, size);
  H264Depacketizer depacketizer;
  Check sink;
  while (input.size() >= 4) {
    const uint16_t sequence = ReadU16(input);
    const std::size_t length = std::min<std::size_t>(ReadU16(input.subspan(2)), input.size() - 4);
    depacketizer.Push(sequence, input.subspan(4, length), sink);
    input = input.subspan(4 + length);
  }
  return 0;
}
