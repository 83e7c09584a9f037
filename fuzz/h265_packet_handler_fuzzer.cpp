// NAL units through the H.265 packet handler, as the RTSP layer delivers them, in pieces (exact_buffer.h):
// operation 0 feeds a unit, 1 feeds it as cut to the buffer, 2 resets the handler first, 3 hands it over as
// an SDP sprop value. Nothing crashes; every answer fits the receive buffer and the 4 MiB frame limit,
// starts with a start code and a unit that is no SEI, has a picture type; the times handed out never fall once B
// pictures came (until a reset); a raised userdata flag means the userdata buffer begins with a prefix SEI unit.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_buffer.h"
#include "media/h265_packet_handler.h"

using tessera::fuzz::Check;

namespace {

int TypeOf(const std::uint8_t* unit) { return (unit[0] >> 1) & 0x3F; }

void CheckFrame(const std::uint8_t* frame, std::uint32_t n) {
  Check(n > 6 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1);
  Check(TypeOf(frame + 4) != 39 && TypeOf(frame + 4) != 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessera::fuzz::ExactBuffer video;
  ZKRTSP::MediaBuffer userdata = ZKRTSP::MakeUserdataBuffer();
  ipcam::H265PacketHandler handler(video);
  handler.userdataBuffer = &userdata;
  std::int64_t time = 1'700'000'000'000;
  bool sawBPicture = false;  // since the start or the last reset
  std::int64_t lastBTime = 0;
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* unit, std::size_t length) {
    time += (op >> 2) % 8 == 7 ? -40 : 40 * ((op >> 2) % 4);
    if ((op & 3) == 3) {
      handler.AddSpropParameterSets(reinterpret_cast<const char*>(unit), length);
      return;
    }
    if ((op & 3) == 2) {
      handler.Reset();
      sawBPicture = false;  // the times start anew, as after a reconnection
    }
    if (length == 0) return;
    std::uint32_t granted = 0;
    std::uint8_t* target = video.GetBuffer(static_cast<std::uint32_t>(length), granted);
    std::memcpy(target, unit, granted);
    const std::uint32_t n = (op & 3) == 1 ? handler.HandleCutUnit(granted, time) : handler.HandleFrame(granted, time);
    Check(n <= video.Size() && n <= tessera::fuzz::ExactBuffer::kMaxBytes);
    if (handler.userdataReady) {
      Check(length >= 2 && TypeOf(unit) == 39);
      Check(std::memcmp(userdata.Data(), unit, std::min<std::size_t>(length, userdata.Size())) == 0);
    }
    if (n == 0) return;
    CheckFrame(video.Data(), n);
    Check(handler.FrameType() >= 1 && handler.FrameType() <= 3);
    if (handler.FrameType() == 3 && !sawBPicture) {
      sawBPicture = true;
      lastBTime = handler.Timestamp();
    }
    if (sawBPicture) {
      Check(handler.Timestamp() >= lastBTime);
      lastBTime = handler.Timestamp();
    }
  });
  return 0;
}
