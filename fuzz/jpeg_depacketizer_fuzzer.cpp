// A run of RTP payloads through the JPEG depacketiser: [16-bit sequence][8-bit timestamp step, the top bit
// the marker][16-bit length][payload]... Every image it hands out begins with SOI and a JFIF segment, ends
// with EOI and stays within the size limit and its headers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/byte_order.h"
#include "rtsp/jpeg_depacketizer.h"

namespace {

// SOI, APP0 (18 bytes), DQT of two 16-bit tables (263), DRI (6), SOF0 (19), DHT (420), SOS (14).
constexpr std::size_t kMostHeaderBytes = 2 + 18 + 263 + 6 + 19 + 420 + 14;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  std::span<const uint8_t> input(data, size);
  JpegDepacketizer depacketizer;
  uint32_t timestamp = 0;
  while (input.size() >= 5) {
    const uint16_t sequence = ReadU16(input);
    const uint8_t step = input[2];
    const std::size_t length = std::min<std::size_t>(ReadU16(input.subspan(3)), input.size() - 5);
    timestamp += step & 0x7F;
    const auto image = depacketizer.Push(sequence, timestamp, (step & 0x80) != 0, input.subspan(5, length));
    input = input.subspan(5 + length);
    if (image.empty()) continue;
    Check(image.size() >= 24 && image.size() <= JpegDepacketizer::kMaxImageBytes + kMostHeaderBytes + 2);
    Check(image[0] == 0xFF && image[1] == 0xD8 && image[6] == 'J' && image[10] == 0);
    Check(image[image.size() - 2] == 0xFF && image.back() == 0xD9);
  }
  return 0;
}
