#pragma once
// Assembles the H.264 NAL units of one RTP video track into Annex-B access units, one frame per picture.
// A picture ends when the first slice of the next one arrives, so each frame goes out one call late (two
// once B pictures appeared, so that the times handed out never fall). Every I picture is led by the
// latest SPS and the PPSs collected since the last I picture; SEI units go to the userdata buffer and
// never into a frame. A picture that loses a unit (cut by the RTSP layer, past the 4 MiB frame limit, or
// too large for the receive buffer) is dropped whole rather than shown damaged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/frame_pool.h"
#include "media/h264_sps_parser.h"
#include "media/packet_handler.h"
#include "media/parameter_set_list.h"

class H264PacketHandler : public VideoMediaSessionPacketHandler {
 public:
  explicit H264PacketHandler(ZKRTSP::IMediaBuffer& buffer);

  // The SDP "sprop-parameter-sets" value: comma-separated Base64 NAL units.
  void SetSpropParameterSets(const char* text, std::size_t length);

  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  void Reset() override;
  std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const override;
  std::uint8_t FrameTypeOf(std::uint8_t code) const override;
  void DiscardPicture() override;
  const std::uint8_t* FrameData() override;
  // A cut slice that opens a picture still ends the finished picture before it, which goes out; the cut
  // picture never begins, so its later slices find nothing to join. Any other cut unit drops the picture
  // under assembly.
  std::uint32_t HandleCutUnit(std::uint32_t size, std::int64_t time) override;
  // A fragmented slice is assembled in its picture's frame: a slice that opens a picture in the frame that
  // picture takes from the pool (led by the parameter sets when it is an I picture), any other in the
  // current picture's frame, behind its start code. A run that ends lost leaves every frame as it was.
  tessera::rtsp::UnitRoom* AssemblyRoom() override { return &room_; }
  std::uint32_t HandleAssembledUnit(std::uint32_t size, std::int64_t time) override;

 private:
  using Frame = tessera::media::FramePool::Frame;
  using Unit = std::span<const std::uint8_t>;

  // One slice of the unit in the receive buffer; sliceType already folded to 0 to 4.
  std::uint32_t HandleSlice(std::uint32_t sliceType, std::uint32_t size, std::uint32_t firstMbInSlice,
                            std::int64_t time);
  // The slice that opens a picture is in next (opened: all of it): the finished picture goes out and next
  // becomes the current picture. parameterBytes: the parameter sets before the slice.
  std::uint32_t OpenPicture(Frame next, std::uint8_t type, std::uint32_t parameterBytes, bool opened);
  // Puts the finished picture (or, once B pictures appeared, the one before it) into the receive buffer.
  std::uint32_t OutputFrame();
  void InsertParameterSets(ZK::IMediaFrame& frame);
  // The SPS and the PPSs of the list into a new I frame; true when the PPS list was used and so is to
  // be restored to those of the description.
  bool AppendParameterSets(ZK::IMediaFrame& frame);
  void RestoreSdpPps();
  void StoreSps(Unit unit);
  void StorePps(Unit unit);
  void StoreParameterSet(Unit unit);
  // The picture size and frame rate of the SPS at the head of a new I frame.
  void UpdateFormat(const std::uint8_t* bytes, std::uint32_t length);
  static std::uint8_t SliceTypeToFrameType(std::uint32_t sliceType);
  // Copies a whole frame to the start of the receive buffer; 0 when the buffer cannot take all of it.
  std::uint32_t CopyToBuffer(const ZK::IMediaFrame& frame);

  std::uint32_t HandleAnnexB(std::uint32_t size, std::int64_t time);
  void CopyUserdata(Unit unit);
  // Puts a finished frame out: copied into the receive buffer and given back to the pool, or, when the
  // frames are lent, kept as the lent frame until the next call.
  std::uint32_t Emit(Frame& frame);
  // The frame lent by the last call goes back to the pool: its reader is done with it.
  void ReturnLent();
  void DropCurrent();

  class Room : public tessera::rtsp::UnitRoom {
   public:
    explicit Room(H264PacketHandler& handler) : handler_(handler) {}
    bool Open(std::uint8_t header, std::span<const std::uint8_t> first) override {
      return handler_.OpenRoomUnit(header, first);
    }
    void Append(std::span<const std::uint8_t> bytes) override { handler_.AppendRoomUnit(bytes); }
    void Abandon() override { handler_.AbandonRoomUnit(); }

   private:
    H264PacketHandler& handler_;
  };
  bool OpenRoomUnit(std::uint8_t header, std::span<const std::uint8_t> first);
  void AppendRoomUnit(std::span<const std::uint8_t> bytes);
  void AbandonRoomUnit();
  // The slice under assembly in a frame.
  struct RoomUnit {
    bool open = false;
    bool opensPicture = false;  // in opening_; otherwise in current_
    bool failed = false;        // a part did not fit the frame
    bool restorePps = false;    // the PPS list went into opening_
    std::uint8_t type = kFrameTypeNone;
    std::uint32_t start = 0;  // the frame's length before the slice's start code
  };

  std::vector<std::uint8_t> sps_;
  tessera::media::ParameterSetList ppsList_;
  tessera::media::ParameterSetList sdpList_;
  tessera::media::FramePool& pool_;  // the thread's
  bool bFramesSeen_ = false;
  std::optional<std::int64_t> reorderFloor_;  // the time handed out when the first B picture came
  Frame current_;
  Frame held_;
  Frame lent_;
  RoomUnit roomUnit_;
  Frame opening_;  // the frame of the picture whose opening slice is under assembly
  Room room_{*this};
  tessera::media::H264SpsParser spsParser_;
};
