#pragma once
// The JPEG member of the packet handler family: the RTSP layer delivers each image whole, with its
// headers rebuilt, so every unit is a frame of its own and every frame is a key frame. The picture size is
// read from the image's SOF0 segment when the image carries a JFIF APP0 segment.

#include <cstdint>
#include <span>

#include "media/packet_handler.h"

class JpegPacketHandler : public VideoMediaSessionPacketHandler {
 public:
  static constexpr std::uint32_t kDefaultFps = 30;

  explicit JpegPacketHandler(ZKRTSP::IMediaBuffer& buffer);

  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  void Reset() override;
  std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const override;
  std::uint8_t FrameType() const override { return kFrameTypeI; }
  std::uint8_t FrameTypeOf(std::uint8_t) const override { return kFrameTypeI; }
  // Images come whole: nothing is under assembly.
  void DiscardPicture() override {}

 private:
  void ParseJfif(std::span<const std::uint8_t> image);
};
