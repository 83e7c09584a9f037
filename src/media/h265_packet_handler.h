#pragma once
// Assembles the H.265 NAL units of one RTP video track into Annex-B access units, one frame per picture.
// A picture ends when the first slice segment of the next one arrives, so each frame goes out one call
// late (two once B pictures appeared, so that the times handed out never fall). The latest VPS, SPS and PPS
// of each id are kept, and every I picture is led by all of them; prefix SEI units go to the userdata
// buffer, and no SEI ever goes into a frame. A picture that loses a unit (cut by the RTSP layer, past the
// 4 MiB frame limit, or a slice whose header does not parse) is dropped whole rather than shown damaged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/frame_pool.h"
#include "media/hevc_parser.h"
#include "media/packet_handler.h"

namespace ipcam {

class H265PacketHandler : public VideoMediaSessionPacketHandler {
 public:
  explicit H265PacketHandler(ZKRTSP::IMediaBuffer& buffer);

  // One of the SDP values "sprop-vps", "sprop-sps" and "sprop-pps": comma-separated Base64 NAL units.
  void AddSpropParameterSets(const char* text, std::size_t length);

  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  void Reset() override;
  std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const override;
  std::uint8_t FrameTypeOf(std::uint8_t code) const override;
  void DiscardPicture() override;
  // A cut slice segment that opens a picture still ends the finished picture before it, which goes out;
  // any other cut unit drops the picture under assembly.
  std::uint32_t HandleCutUnit(std::uint32_t size, std::int64_t time) override;

 private:
  using Frame = tessera::media::FramePool::Frame;
  using Unit = std::span<const std::uint8_t>;
  // The latest unit of each id; an empty entry is an id never received.
  template <std::size_t N>
  using SetStore = std::array<std::vector<std::uint8_t>, N>;

  std::uint32_t HandleSlice(const tessera::media::HevcSliceHeader& header, std::uint32_t size, std::int64_t time);
  // Puts the finished picture (or, once B pictures appeared, the one before it) into the receive buffer.
  std::uint32_t OutputFrame();
  void InsertParameterSets(ZK::IMediaFrame& frame) const;
  void StoreVps(Unit unit);
  void StoreSps(Unit unit);
  void StorePps(Unit unit);
  void StoreParameterSet(Unit unit);
  void UpdateFormat(std::uint32_t spsId);
  static std::optional<std::uint8_t> SliceTypeToFrameType(std::uint8_t sliceType);
  std::uint32_t CopyToBuffer(const ZK::IMediaFrame& frame);
  void CopyUserdata(Unit unit);
  std::uint32_t Emit(Frame& frame);
  void DropCurrent();

  SetStore<tessera::media::HevcParser::kMaxVpsId + 1> vps_;
  SetStore<tessera::media::HevcParser::kMaxSpsId + 1> sps_;
  SetStore<tessera::media::HevcParser::kMaxPpsId + 1> pps_;
  tessera::media::FramePool& pool_;  // the thread's
  bool bFramesSeen_ = false;
  Frame current_;
  Frame held_;
  tessera::media::HevcParser parser_;
};

}  // namespace ipcam
