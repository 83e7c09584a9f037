// Images through the JPEG packet handler, in pieces (exact_buffer.h), each in storage of exactly its own
// size. Nothing crashes or reads past the image; every image the buffer holds whole is delivered whole as a
// key frame.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_buffer.h"
#include "media/jpeg_packet_handler.h"

using tessera::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessera::fuzz::ExactBuffer video;
  JpegPacketHandler handler(video);
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* image, std::size_t length) {
    if (op % 8 == 7) handler.Reset();
    if (length == 0) return;
    std::uint32_t granted = 0;
    std::uint8_t* target = video.GetBuffer(static_cast<std::uint32_t>(length), granted);
    std::memcpy(target, image, granted);
    const std::uint32_t n = handler.HandleFrame(granted, 0);
    Check(n == granted && handler.keyFrameSeen && handler.FrameType() == 1);
  });
  return 0;
}
