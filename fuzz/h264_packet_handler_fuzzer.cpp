// NAL units through the H.264 packet handler, as the RTSP layer delivers them: each piece of the input is
// an operation byte, a 24-bit big-endian length and that many bytes. Each unit sits in storage of exactly
// its own size, so a read past it is caught. Nothing crashes; every answer fits the receive buffer and
// the 4 MiB frame limit; a frame assembled from units starts with a start code and has a picture type; a
// raised userdata flag means the userdata buffer begins with the unit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/h264_packet_handler.h"
#include "media/media_buffer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kMaxFrame = 0x400000;

// A receive buffer whose storage is exactly as large as the last request.
class ExactBuffer : public ZKRTSP::IMediaBuffer {
 public:
  std::uint8_t* GetBuffer(std::uint32_t requested, std::uint32_t& granted) override {
    granted = std::min(requested, kMaxFrame);
    if (granted != size_) {
      auto grown = std::make_unique<std::uint8_t[]>(granted);
      if (bytes_) std::memcpy(grown.get(), bytes_.get(), std::min(granted, size_));
      bytes_ = std::move(grown);
      size_ = granted;
    }
    return granted == 0 ? nullptr : bytes_.get();
  }
  std::uint8_t* Reserve(std::uint32_t requested) override {
    std::uint32_t granted = 0;
    return GetBuffer(requested, granted);
  }
  std::uint8_t* Data() override { return size_ == 0 ? nullptr : bytes_.get(); }
  std::uint32_t Size() const override { return size_; }
  void Release() override {
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t size_ = 0;
};

enum Operation : std::uint8_t {
  kFeed = 0,
  kCutUnit = 1,  // the unit arrived cut to the buffer
  kResetThenFeed = 2,
  kSprop = 3,
};

constexpr std::size_t kPieceHeader = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ExactBuffer video;
  ZKRTSP::MediaBuffer userdata = ZKRTSP::MakeUserdataBuffer();
  H264PacketHandler handler(video);
  handler.userdataBuffer = &userdata;

  std::int64_t time = 1'700'000'000'000;
  std::size_t at = 0;
  while (at + kPieceHeader <= size) {
    const std::uint8_t op = data[at];
    const std::size_t length =
        std::min<std::size_t>(size - at - kPieceHeader, std::size_t{data[at + 1]} << 16 | data[at + 2] << 8 | data[at + 3]);
    const std::uint8_t* unit = data + at + kPieceHeader;
    at += kPieceHeader + length;
    // Times mostly rise, as a camera's do, with a step back now and then.
    time += (op >> 2) % 8 == 7 ? -40 : 40 * ((op >> 2) % 4);

    switch (op & 3) {
      case kSprop:
        handler.SetSpropParameterSets(reinterpret_cast<const char*>(unit), length);
        continue;
      case kCutUnit:
        break;
      case kResetThenFeed:
        handler.Reset();
        break;
      default:
        break;
    }
    if (length == 0) continue;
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
    if (n == 0) continue;
    Check(n <= kMaxFrame);
    Check(handler.FrameType() >= 1 && handler.FrameType() <= 3);
    if (!annexB) {
      const std::uint8_t* frame = video.Data();
      Check(n > 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1);
    } else {
      Check(n == granted);
    }
  }
  return 0;
}
