#pragma once
// The MPEG-4 Visual member of the packet handler family: the RTSP layer delivers one unit per call, each
// beginning with a start code (configuration headers, a group of VOPs, a VOP). The stream's configuration
// (visual object sequence, visual object and video object layer headers) is kept, from the SDP "config"
// or from the stream, and put in front of every I-VOP that does not carry it, so that each key frame can
// be decoded alone. Units that are only configuration, or that do not begin with a start code, are not
// delivered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/packet_handler.h"

// The values of a video object layer header that give the picture size and frame rate (ISO/IEC 14496-2
// 6.2.3).
struct Mpeg4Vol {
  std::uint32_t video_object_layer_width = 0;
  std::uint32_t video_object_layer_height = 0;
  std::uint32_t vop_time_increment_resolution = 0;
  std::uint32_t fixed_vop_time_increment = 0;
  std::uint32_t time_increment_bits = 0;
};

class Mpeg4VolParser {
 public:
  // Reads a video object layer header from its start code on; the values not reached stay 0.
  static Mpeg4Vol Parse(std::span<const std::uint8_t> header);
};

class Mpeg4PacketHandler : public VideoMediaSessionPacketHandler {
 public:
  // Far above the headers a stream needs (a few dozen bytes).
  static constexpr std::size_t kMaxConfigBytes = 4096;

  explicit Mpeg4PacketHandler(ZKRTSP::IMediaBuffer& buffer);

  // The SDP "config" value: the configuration headers in hexadecimal. A value with a character that is not
  // a hexadecimal digit, longer than kMaxConfigBytes, or that does not begin with a start code is refused,
  // and the configuration held stays.
  void SetConfigFromHex(const char* text, std::size_t length);
  const std::vector<std::uint8_t>& Config() const { return config_; }

  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  void Reset() override;
  std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const override;
  std::uint8_t FrameTypeOf(std::uint8_t vopByte) const override;
  // Units come whole: nothing is under assembly.
  void DiscardPicture() override {}

 private:
  using Unit = std::span<const std::uint8_t>;

  void StoreConfig(Unit bytes);
  // Puts the configuration in front of the unit in the receive buffer; the unit's new size, or its old one
  // when the buffer cannot grow by that much (the unit then goes as it came).
  std::optional<std::uint32_t> PrependConfig(std::uint32_t size);
  // The delivered I-VOP for a key frame: with the configuration put in front when there is one.
  std::uint32_t KeyFrame(std::uint32_t size, bool prepend);
  void ParseConfig(Unit unit);

  std::vector<std::uint8_t> config_;
};
