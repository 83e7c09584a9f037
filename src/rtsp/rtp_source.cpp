#include "rtsp/rtp_source.h"

#include <algorithm>
#include <cstring>

namespace transport {

RtpSource::RtpSource(FdSetTaskScheduler& scheduler) : scheduler_(scheduler), schedulerLifetime_(scheduler.lifetime()) {}

RtpSource::~RtpSource() {
  liveness_.End();
  if (!schedulerLifetime_.expired()) scheduler_.unscheduleDelayedTask(deliverTask_);
}

void RtpSource::getNextFrame(std::uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting,
                             void* afterGettingClientData, OnCloseFunc, void*) {
  to_ = to;
  maxSize_ = to ? maxSize : 0;
  afterGetting_ = afterGetting;
  afterGettingClientData_ = afterGettingClientData;
  // Units already waiting go out from the scheduler, not from inside this call: the caller may be the
  // previous unit's callback.
  if (head_ < units_.size() && !delivering_ && deliverTask_ == 0) {
    deliverTask_ = scheduler_.scheduleDelayedTask(0, [this] {
      deliverTask_ = 0;
      Deliver();
    });
  }
}

void RtpSource::stopGettingFrames() {
  afterGetting_ = nullptr;
  AbandonRoomUnit();
  direct_.reset();
  to_ = nullptr;
  scheduler_.unscheduleDelayedTask(deliverTask_);
}

void RtpSource::setExtensionDataFunc(ExtensionDataFunc func, void* clientData) {
  extensionFunc_ = func;
  extensionClientData_ = clientData;
}

void RtpSource::OnPacket(const tessera::rtsp::RtpPacket& packet, timeval presentationTime, bool lostBefore) {
  if (extensionFunc_ && packet.hasExtension) {
    // The callback may rewrite the bytes; it gets its own copy, not the receive buffer.
    extension_.assign(packet.extension.begin(), packet.extension.end());
    extensionFunc_(extensionClientData_, extension_.data(), static_cast<unsigned>(extension_.size()),
                   packet.extensionProfile);
  }
  packetTime_ = presentationTime;
  packetTimestamp_ = packet.timestamp;
  packetLost_ = packetLost_ || lostBefore;
  TakePayload(packet);
  Deliver();
}

std::span<std::uint8_t> RtpSource::LendSpace() {
  if (afterGetting_ && !delivering_ && !direct_ && head_ == units_.size() && to_ != nullptr && maxSize_ != 0)
    return {to_, maxSize_};
  return {};
}

void RtpSource::AddLentUnit(std::span<std::uint8_t> room, std::size_t size, bool marker) {
  if (room.empty() || LendSpace().data() != room.data() || LendSpace().size() != room.size()) {
    // The owner stopped or moved its storage while the unit was assembled: the unit is lost.
    packetLost_ = true;
    return;
  }
  Unit unit;
  unit.size = size;
  unit.presentationTime = packetTime_;
  unit.flags = {marker, packetLost_, packetTimestamp_};
  packetLost_ = false;
  direct_ = unit;
}

tessera::rtsp::UnitRoom* RtpSource::RoomNow() { return LendSpace().empty() ? nullptr : room_; }

void RtpSource::AddRoomUnit(std::size_t size, bool marker) {
  if (room_ == nullptr) return;
  if (LendSpace().empty()) {
    // The owner stopped waiting while the unit was assembled: the unit is lost.
    room_->Abandon();
    packetLost_ = true;
    return;
  }
  Unit unit;
  unit.size = size;
  unit.presentationTime = packetTime_;
  unit.flags = {marker, packetLost_, packetTimestamp_, true};
  packetLost_ = false;
  direct_ = unit;
}

void RtpSource::AbandonRoomUnit() {
  if (direct_ && direct_->flags.inOwnerRoom && room_ != nullptr) room_->Abandon();
}

void RtpSource::AddUnit(std::span<const std::uint8_t> bytes, bool marker) {
  if (afterGetting_ && !delivering_ && !direct_ && head_ == units_.size()) {
    // The owner waits and nothing is queued before this unit: it goes straight into the owner's storage,
    // and the callback follows once the packet has been taken apart.
    Unit unit;
    unit.size = bytes.size();
    unit.presentationTime = packetTime_;
    unit.flags = {marker, packetLost_, packetTimestamp_};
    packetLost_ = false;
    const std::size_t copied = std::min<std::size_t>(unit.size, maxSize_);
    if (copied > 0) std::memcpy(to_, bytes.data(), copied);
    direct_ = unit;
    return;
  }
  if (head_ == units_.size()) {
    units_.clear();
    bytes_.clear();
    head_ = 0;
  }
  if (units_.size() - head_ >= kMaxQueuedUnits || bytes_.size() + bytes.size() > kMaxQueuedBytes) {
    // Nobody is reading: start over rather than hold the stream.
    units_.clear();
    bytes_.clear();
    head_ = 0;
    packetLost_ = true;
    if (bytes.size() > kMaxQueuedBytes) return;
  }
  Unit unit;
  unit.offset = bytes_.size();
  unit.size = bytes.size();
  unit.presentationTime = packetTime_;
  unit.flags.marker = marker;
  unit.flags.discontinuity = packetLost_;
  unit.flags.rtpTimestamp = packetTimestamp_;
  packetLost_ = false;
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  units_.push_back(unit);
}

void RtpSource::Deliver() {
  if (delivering_) return;  // a callback that re-arms is served by the loop below
  // Most packets complete nothing (the middle of a fragmented unit): they cost no more than this test.
  if (!afterGetting_ || (!direct_ && head_ == units_.size())) return;
  delivering_ = true;
  const auto alive = liveness_.Watch();
  while (afterGetting_ && (direct_ || head_ < units_.size())) {
    const bool inPlace = direct_.has_value();
    const Unit unit = inPlace ? *direct_ : units_[head_++];
    direct_.reset();
    // A unit in the owner's room is all there, whatever the size of the storage getNextFrame gave.
    const unsigned copied =
        static_cast<unsigned>(unit.flags.inOwnerRoom ? unit.size : std::min<std::size_t>(unit.size, maxSize_));
    if (copied > 0 && !inPlace) std::memcpy(to_, bytes_.data() + unit.offset, copied);
    marker_ = unit.flags.marker;
    const AfterGettingFunc callback = afterGetting_;
    afterGetting_ = nullptr;  // armed once; the callback arms again
    callback(afterGettingClientData_, copied, static_cast<unsigned>(unit.size - copied), unit.presentationTime, 0,
             timeval{}, unit.flags);
    if (!alive) return;
  }
  delivering_ = false;
}

void H264RtpSource::TakePayload(const tessera::rtsp::RtpPacket& packet) {
  packetMarker_ = packet.marker;
  depacketizer_.Push(packet.sequence, packet.payload, *this);
}

void H264RtpSource::OnNalUnit(std::span<const std::uint8_t> nal, bool lastOfPacket) {
  AddUnit(nal, lastOfPacket && packetMarker_);
}

void H265RtpSource::TakePayload(const tessera::rtsp::RtpPacket& packet) {
  packetMarker_ = packet.marker;
  depacketizer_.Push(packet.sequence, packet.payload, *this);
}

void H265RtpSource::OnNalUnit(std::span<const std::uint8_t> nal, bool lastOfPacket) {
  AddUnit(nal, lastOfPacket && packetMarker_);
}

void JpegRtpSource::TakePayload(const tessera::rtsp::RtpPacket& packet) {
  const auto image = depacketizer_.Push(packet.sequence, packet.timestamp, packet.marker, packet.payload);
  if (!image.empty()) AddUnit(image, true);
}

void Mp4vRtpSource::TakePayload(const tessera::rtsp::RtpPacket& packet) {
  for (const auto unit : depacketizer_.Push(packet.sequence, packet.marker, packet.payload)) AddUnit(unit, true);
}

void AacRtpSource::TakePayload(const tessera::rtsp::RtpPacket& packet) {
  for (const auto unit : depacketizer_.Push(packet.sequence, packet.timestamp, packet.marker, packet.payload))
    AddUnit(unit, true);
}

std::span<std::uint8_t> H264RtpSource::LendUnitSpace() {
  lent_ = LendSpace();
  return lent_;
}

tessera::rtsp::UnitRoom* H264RtpSource::OpenUnitRoom(std::uint8_t header, std::span<const std::uint8_t> first) {
  tessera::rtsp::UnitRoom* const room = RoomNow();
  return room != nullptr && room->Open(header, first) ? room : nullptr;
}

void H264RtpSource::OnRoomUnit(std::size_t size, bool lastOfPacket) {
  AddRoomUnit(size, lastOfPacket && packetMarker_);
}

void H264RtpSource::OnLentUnit(std::size_t size, bool lastOfPacket) {
  AddLentUnit(lent_, size, lastOfPacket && packetMarker_);
  lent_ = {};
}

}  // namespace transport
