#pragma once
// The sources a subsession's units come out of. The subsession hands each RTP packet in order with its
// presentation time; the source turns packets into units, keeps them until the owner asks, and writes
// one unit per getNextFrame. A unit the owner is already waiting for is written straight into its storage;
// only units that must wait are queued, in storage kept between packets, so a settled stream does not
// allocate.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/liveness.h"
#include "rtsp/framed_source.h"
#include "rtsp/aac_depacketizer.h"
#include "rtsp/h264_depacketizer.h"
#include "rtsp/h265_depacketizer.h"
#include "rtsp/jpeg_depacketizer.h"
#include "rtsp/mp4v_depacketizer.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/task_scheduler.h"

namespace transport {

class RtpSource : public FramedSource {
 public:
  // Units waiting for an owner that stopped asking; past this the oldest wait is given up.
  static constexpr std::size_t kMaxQueuedUnits = 512;
  static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

  explicit RtpSource(FdSetTaskScheduler& scheduler);
  ~RtpSource() override;

  void getNextFrame(std::uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting, void* afterGettingClientData,
                    OnCloseFunc onClose, void* onCloseClientData) override;
  void stopGettingFrames() override;
  bool isCurrentlyAwaitingData() const override { return afterGetting_ != nullptr; }
  bool curPacketMarkerBit() const override { return marker_; }
  void setExtensionDataFunc(ExtensionDataFunc func, void* clientData) override;
  void setUnitRoom(tessera::rtsp::UnitRoom* room) override { room_ = room; }

  // One packet in sequence order; lostBefore when packets went missing before it.
  void OnPacket(const tessera::rtsp::RtpPacket& packet, timeval presentationTime, bool lostBefore);

 protected:
  // Turns the payload into units through AddUnit.
  virtual void TakePayload(const tessera::rtsp::RtpPacket& packet) = 0;
  void AddUnit(std::span<const std::uint8_t> bytes, bool marker);
  // The owner's storage, while a unit may be written straight into it (the owner waits and nothing is
  // queued before); empty otherwise. A unit assembled there is handed on with AddLentUnit.
  std::span<std::uint8_t> LendSpace();
  // A unit of size bytes was written into the room LendSpace gave, cut to that room. Dropped, as a loss,
  // when the owner no longer waits there.
  void AddLentUnit(std::span<std::uint8_t> room, std::size_t size, bool marker);
  // The owner's unit room, when a unit may be assembled there now (as for LendSpace); null otherwise.
  tessera::rtsp::UnitRoom* RoomNow();
  // A unit of size bytes was assembled in the owner's room; abandoned there, as a loss, when the owner no
  // longer waits for it.
  void AddRoomUnit(std::size_t size, bool marker);

 private:
  struct Unit {
    std::size_t offset = 0;
    std::size_t size = 0;
    timeval presentationTime{};
    ext::FrameFlags flags;
  };
  void Deliver();
  // A unit assembled in the owner's room that will not be delivered is given up there.
  void AbandonRoomUnit();

  FdSetTaskScheduler& scheduler_;
  std::weak_ptr<const void> schedulerLifetime_;
  std::uint8_t* to_ = nullptr;
  unsigned maxSize_ = 0;
  AfterGettingFunc afterGetting_ = nullptr;
  void* afterGettingClientData_ = nullptr;
  ExtensionDataFunc extensionFunc_ = nullptr;
  void* extensionClientData_ = nullptr;
  std::vector<std::uint8_t> extension_;
  tessera::rtsp::UnitRoom* room_ = nullptr;

  std::optional<Unit> direct_;  // a unit already written into the owner's storage, its callback still due
  std::vector<std::uint8_t> bytes_;
  std::vector<Unit> units_;
  std::size_t head_ = 0;
  timeval packetTime_{};
  std::uint32_t packetTimestamp_ = 0;
  bool packetLost_ = false;
  bool marker_ = false;
  bool delivering_ = false;
  FdSetTaskScheduler::TaskToken deliverTask_ = 0;
  tessera::platform::Liveness liveness_;
};

// H.264: one NAL unit per unit.
class H264RtpSource : public RtpSource, private tessera::rtsp::H264Depacketizer::UnitSink {
 public:
  using RtpSource::RtpSource;
  std::uint64_t oversizedUnits() const override { return depacketizer_.Oversized(); }

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override;
  void OnNalUnit(std::span<const std::uint8_t> nal, bool lastOfPacket) override;
  std::span<std::uint8_t> LendUnitSpace() override;
  void OnLentUnit(std::size_t size, bool lastOfPacket) override;
  tessera::rtsp::UnitRoom* OpenUnitRoom(std::uint8_t header, std::span<const std::uint8_t> first) override;
  void OnRoomUnit(std::size_t size, bool lastOfPacket) override;
  tessera::rtsp::H264Depacketizer depacketizer_;
  std::span<std::uint8_t> lent_;  // the room the depacketiser's current run was given
  bool packetMarker_ = false;
};

// H.265: one NAL unit per unit; decodingOrderNumbers when the description says units carry them.
class H265RtpSource : public RtpSource, private tessera::rtsp::H265Depacketizer::UnitSink {
 public:
  H265RtpSource(FdSetTaskScheduler& scheduler, bool decodingOrderNumbers)
      : RtpSource(scheduler), depacketizer_(decodingOrderNumbers) {}

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override;
  void OnNalUnit(std::span<const std::uint8_t> nal, bool lastOfPacket) override;
  tessera::rtsp::H265Depacketizer depacketizer_;
  bool packetMarker_ = false;
};

// JPEG: one complete image per unit.
class JpegRtpSource : public RtpSource {
 public:
  using RtpSource::RtpSource;

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override;
  tessera::rtsp::JpegDepacketizer depacketizer_;
};

// MPEG-4 Visual: the packets up to each marker bit as one unit.
class Mp4vRtpSource : public RtpSource {
 public:
  using RtpSource::RtpSource;

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override;
  tessera::rtsp::Mp4vDepacketizer depacketizer_;
};

// MPEG-4 audio (RFC 3640): one access unit per unit.
class AacRtpSource : public RtpSource {
 public:
  AacRtpSource(FdSetTaskScheduler& scheduler, std::optional<tessera::rtsp::AacPayloadFormat> format)
      : RtpSource(scheduler), depacketizer_(format) {}

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override;
  tessera::rtsp::AacDepacketizer depacketizer_;
};

// Any other payload: one packet's payload per unit.
class SimpleRtpSource : public RtpSource {
 public:
  using RtpSource::RtpSource;

 private:
  void TakePayload(const tessera::rtsp::RtpPacket& packet) override { AddUnit(packet.payload, packet.marker); }
};

}  // namespace transport
