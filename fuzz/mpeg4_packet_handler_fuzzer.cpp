// MPEG-4 Visual units through the packet handler, in pieces (exact_buffer.h): operation 0 feeds a unit,
// 1 hands it over as the SDP "config" text, 2 resets the handler first. Nothing crashes or reads past the
// unit; every answer fits the receive buffer, begins with a start code and is either the unit as it came
// or the configuration followed by it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exact_buffer.h"
#include "media/mpeg4_packet_handler.h"

using tessera::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessera::fuzz::ExactBuffer video;
  ZKRTSP::MediaBuffer userdata = ZKRTSP::MakeUserdataBuffer();
  Mpeg4PacketHandler handler(video);
  handler.userdataBuffer = &userdata;
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* unit, std::size_t length) {
    if (op % 3 == 1) {
      handler.SetConfigFromHex(reinterpret_cast<const char*>(unit), length);
      Check(handler.Config().size() <= Mpeg4PacketHandler::kMaxConfigBytes);
      return;
    }
    if (op % 3 == 2) handler.Reset();
    if (length == 0) return;
    std::uint32_t granted = 0;
    std::uint8_t* target = video.GetBuffer(static_cast<std::uint32_t>(length), granted);
    std::memcpy(target, unit, granted);
    const std::uint32_t n = handler.HandleFrame(granted, 0);
    if (n == 0) return;
    Check(n <= video.Size());
    const std::uint8_t* frame = video.Data();
    Check(frame[0] == 0 && frame[1] == 0 && frame[2] == 1);
    if (n == granted) {
      Check(std::memcmp(frame, unit, n) == 0);
    } else {
      const std::vector<std::uint8_t>& now = handler.Config();
      Check(n == granted + now.size());
      Check(std::memcmp(frame, now.data(), now.size()) == 0 && std::memcmp(frame + now.size(), unit, granted) == 0);
    }
  });
  return 0;
}
