// NAL units through the H.264 packet handler, as the RTSP layer delivers them: each piece of the input is
// an operation byte, a 24-bit big-endian length and that many bytes. Each unit sits in storage of exactly
// its own size, so a read past it is caught. Nothing crashes; every answer fits the receive buffer and
// the 4 MiB frame limit; a frame assembled from units starts with a start code and has a picture type; a
// raised userdata flag means the userdata buffer begins with the unit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_buffer.h"
#include "media/h264_packet_handler.h"
#include "media/media_buffer.h"

namespace {

using tessera::fuzz::Check;
using tessera::fuzz::ExactBuffer;

enum Operation : std::uint8_t {
  kFeed = 0,
  kCutUnit = 1,  // the unit arrived cut to the buffer
  kResetThenFeed = 2,
  kSprop = 3,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ExactBuffer video;
  ZKRTSP::MediaBuffer userdata = ZKRTSP::MakeUserdataBuffer();
  H264PacketHandler handler(video);
  handler.userdataBuffer = &userdata;

  std::int64_t time = 1'700'000'000'000;
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* unit, std::size_t length) {
    // Times mostly rise, as a camera's do, with a step back now and then.
    time += (op >> 2) % 8 == 7 ? -40 : 40 * ((op >> 2) % 4);

    switch (op & 3) {
      case kSprop:
        handler.SetSpropParameterSets(reinterpret_cast<const char*>(unit), length);
        return;
      case kCutUnit:
        break;
      case kResetThenFeed:
        handler.Reset();
        break;
      default:
        break;
    }
    if (length == 0) return;
    std::uint32_t granted = 0;
    std::uint8_t* target = video.GetBuffer(static_cast<std::uint32_t>(length), granted);
    std::memcpy(target, unit, granted);
    const bool annexB = unit[0] == 0;

    const std::uint32_t n = (op & 3) == kCutUnit ? handler.HandleCutUnit(granted, time) : handler.HandleFrame(granted, time);
    Check(n <= video.Size());
    if (handler.userdataReady) {
      Check(!annexB && (unit[0] & 0x1F) == 6);
      Check(std::memcmp(userdata.Data(), unit, std::min<std::size_t>(length, userdata.Size())) == 0);
    }
    if (n == 0) return;
    Check(n <= ExactBuffer::kMaxBytes);
    Check(handler.FrameType() >= 1 && handler.FrameType() <= 3);
    if (!annexB) {
      const std::uint8_t* frame = video.Data();
      Check(n > 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1);
    } else {
      Check(n == granted);
    }
  });
  return 0;
}
