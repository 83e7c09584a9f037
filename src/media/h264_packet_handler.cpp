#include "media/h264_packet_handler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "rtsp/sprop.h"

namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint32_t kSliceTypeCount = 5;
constexpr std::uint32_t kMaxCodedSliceType = 9;
constexpr std::size_t kAnnexBStartCodeSize = 4;

enum NalType : std::uint8_t {
  kNalSlice = 1,
  kNalPartitionA = 2,
  kNalPartitionB = 3,
  kNalPartitionC = 4,
  kNalIdrSlice = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
};

// slice_type 0: what a slice type beyond the table counts as, and what a partition without a header
// inherits.
constexpr std::uint32_t kSliceP = 0;

// The buffer-size rule for a picture: the pixel count (wrapping in 32 bits, as it always has) times this.
constexpr double kBufferBytesPerPixel = 0.225;
constexpr std::uint32_t kBufferFloor = 0x40000;

// Frame types of slice_type modulo 5: P, B, I, SP, SI.
constexpr std::array<std::uint8_t, kSliceTypeCount> kFrameTypeOfSlice = {kFrameTypeP, kFrameTypeB, kFrameTypeI,
                                                                        kFrameTypeP, kFrameTypeI};

std::uint8_t TypeOf(std::uint8_t header) { return header & kNalTypeMask; }

// slice_type 5 to 9 say every slice of the picture has the type of 0 to 4.
std::uint32_t FoldSliceType(std::uint32_t sliceType) {
  if (sliceType < kSliceTypeCount) return sliceType;
  if (sliceType <= kMaxCodedSliceType) return sliceType - kSliceTypeCount;
  return kSliceP;
}

}  // namespace

H264PacketHandler::H264PacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : VideoMediaSessionPacketHandler(buffer, kCodecH264), pool_(tessera::media::FramePool::OfThread()) {
  spsParser_.Init();
}

void H264PacketHandler::SetSpropParameterSets(const char* text, std::size_t length) {
  sdpList_.Clear();
  if (text == nullptr) return;
  for (const auto& unit : tessera::rtsp::ParseSpropParameterSets(std::string_view(text, length))) {
    StoreParameterSet(unit);
    sdpList_.Add(unit);
  }
}

std::uint32_t H264PacketHandler::HandleFrame(std::uint32_t size, std::int64_t time) {
  ReturnLent();
  AbandonRoomUnit();
  const std::uint8_t* data = buffer.Data();
  if (size == 0 || data == nullptr || buffer.Size() < size) return 0;
  const Unit unit(data, size);
  userdataReady = false;

  const std::uint8_t header = unit[0];
  if (header == 0) return HandleAnnexB(size, time);

  switch (TypeOf(header)) {
    case kNalSlice:
    case kNalPartitionA:
    case kNalIdrSlice: {
      // A slice whose header cannot be read is damaged; it would open or extend a picture wrongly.
      const auto slice = tessera::media::ReadSliceStart(unit.subspan(1));
      if (!slice) return 0;
      return HandleSlice(FoldSliceType(slice->slice_type), size, slice->first_mb_in_slice, time);
    }
    case kNalPartitionB:
    case kNalPartitionC:
      // These carry no slice header: they belong to the slice of the partition A before them.
      return HandleSlice(kSliceP, size, 1, time);
    case kNalSei:
      CopyUserdata(unit);
      return 0;
    case kNalSps:
      StoreSps(unit);
      return 0;
    case kNalPps:
      StorePps(unit);
      return 0;
    default:
      // Delimiters, end of sequence and stream, filler, and the packetisation types the RTSP layer
      // resolves before delivery: nothing a frame needs.
      return 0;
  }
}

// Some cameras send whole access units in Annex-B form; the buffer is then the frame as it stands.
std::uint32_t H264PacketHandler::HandleAnnexB(std::uint32_t size, std::int64_t time) {
  const Unit stream(buffer.Data(), size);
  if (stream.size() < kAnnexBStartCodeSize || stream[1] != 0 || stream[2] != 0 || stream[3] != 1) return 0;
  auto rest = tessera::media::FindNextNal(stream);
  while (rest) {
    if (!rest->empty()) {
      const std::uint8_t type = TypeOf((*rest)[0]);
      if (type == kNalSlice || type == kNalIdrSlice) {
        const auto slice = tessera::media::ReadSliceStart(rest->subspan(1));
        if (!slice) return 0;
        frameType = FrameTypeOf(static_cast<std::uint8_t>(FoldSliceType(slice->slice_type)));
        timestamp = time;
        extensionTimeOut = extensionTimeIn;
        if (type == kNalIdrSlice) keyFrameSeen = true;
        return size;
      }
    }
    rest = tessera::media::FindNextNal(*rest);
  }
  return 0;
}

void H264PacketHandler::CopyUserdata(Unit unit) {
  if (userdataBuffer == nullptr) return;
  std::uint32_t granted = 0;
  std::uint8_t* target = userdataBuffer->GetBuffer(static_cast<std::uint32_t>(unit.size()), granted);
  if (target == nullptr || granted == 0) return;
  std::memcpy(target, unit.data(), std::min<std::size_t>(unit.size(), granted));
  userdataReady = true;
}

std::uint32_t H264PacketHandler::HandleSlice(std::uint32_t sliceType, std::uint32_t size,
                                             std::uint32_t firstMbInSlice, std::int64_t time) {
  const std::uint8_t type = SliceTypeToFrameType(sliceType);
  if (firstMbInSlice != 0) {
    // A picture that lost a slice would be shown damaged; it is dropped whole.
    if (current_ && !current_->Append(buffer.Data(), size, time)) DropCurrent();
    return 0;
  }

  // The receive buffer is about to take the finished picture, so the opening slice goes into the next
  // picture's frame first, straight from the buffer. Two frames of one type are then out of the pool at a
  // time, which costs less than a private copy of every opening slice.
  Frame next = pool_.Acquire(type);
  std::uint32_t parameterBytes = 0;
  bool opened = false;
  if (next) {
    if (type == kFrameTypeI) InsertParameterSets(*next);
    // The picture's format comes from the parameter sets alone; the slice after them is not scanned.
    parameterBytes = next->Length();
    opened = next->Append(buffer.Data(), size, time);
  }
  return OpenPicture(std::move(next), type, parameterBytes, opened);
}

std::uint32_t H264PacketHandler::OpenPicture(Frame next, std::uint8_t type, std::uint32_t parameterBytes, bool opened) {
  const std::uint32_t result = OutputFrame();
  if (!next) return result;
  if (!opened) {
    // A picture without its first slice cannot be decoded.
    pool_.Release(std::move(next));
    return result;
  }
  current_ = std::move(next);
  current_->SetExtensionTime(extensionTimeIn);
  if (type == kFrameTypeI) {
    // Raised before the caller looks at the picture this call put out.
    keyFrameSeen = true;
    UpdateFormat(current_->Data(), parameterBytes);
  } else if (type == kFrameTypeB && !bFramesSeen_) {
    // The pictures before this one went out at once, the last of them later than the B pictures that
    // follow it; until the times handed out pass it again they are raised to it, so that none falls.
    bFramesSeen_ = true;
    if (frameType != kFrameTypeNone) reorderFloor_ = timestamp;
  }
  return result;
}

std::uint32_t H264PacketHandler::OutputFrame() {
  if (!bFramesSeen_) {
    if (!current_) return 0;
    return Emit(current_);
  }
  if (!held_) {
    held_ = std::move(current_);
    return 0;
  }
  if (!current_) return 0;
  // The pictures go out in decoding order; their times are exchanged so that the times handed out rise.
  if (current_->Timestamp() < held_->Timestamp()) {
    const std::int64_t heldTime = held_->Timestamp();
    const std::int64_t currentTime = current_->Timestamp();
    held_->SetTimestamp(currentTime);
    current_->SetTimestamp(heldTime);
    const std::uint64_t heldExtension = held_->ExtensionTime();
    const std::uint64_t currentExtension = current_->ExtensionTime();
    held_->SetExtensionTime(currentExtension);
    current_->SetExtensionTime(heldExtension);
  }
  if (reorderFloor_) {
    if (held_->Timestamp() < *reorderFloor_) {
      held_->SetTimestamp(*reorderFloor_);
    } else {
      reorderFloor_.reset();
    }
  }
  const std::uint32_t result = Emit(held_);
  held_ = std::move(current_);
  return result;
}

std::uint32_t H264PacketHandler::Emit(Frame& frame) {
  // A lent frame is read from its own storage, so its bytes are not copied once more.
  const bool lend = lendFrames && frame->Length() != 0 && frame->Data() != nullptr;
  const std::uint32_t result = lend ? frame->Length() : CopyToBuffer(*frame);
  if (result != 0) {
    frameType = frame->FrameType();
    timestamp = frame->Timestamp();
    extensionTimeOut = frame->ExtensionTime();
  }
  if (lend) {
    lent_ = std::move(frame);
  } else {
    pool_.Release(std::move(frame));
  }
  frame.reset();
  return result;
}

void H264PacketHandler::ReturnLent() {
  if (lent_) pool_.Release(std::move(lent_));
  lent_.reset();
}

const std::uint8_t* H264PacketHandler::FrameData() { return lent_ ? lent_->Data() : buffer.Data(); }

std::uint32_t H264PacketHandler::CopyToBuffer(const ZK::IMediaFrame& frame) {
  const std::uint32_t length = frame.Length();
  if (length == 0 || frame.Data() == nullptr) return 0;
  std::uint32_t granted = 0;
  std::uint8_t* target = buffer.GetBuffer(length, granted);
  // A frame cut to the buffer would reach the host as a damaged picture.
  if (target == nullptr || granted < length) return 0;
  std::memcpy(target, frame.Data(), length);
  return length;
}

void H264PacketHandler::InsertParameterSets(ZK::IMediaFrame& frame) {
  if (AppendParameterSets(frame)) RestoreSdpPps();
}

bool H264PacketHandler::AppendParameterSets(ZK::IMediaFrame& frame) {
  if (!sps_.empty()) frame.Append(sps_.data(), static_cast<std::uint32_t>(sps_.size()), 0);
  if (ppsList_.Empty()) return false;
  for (std::size_t i = 0; i < ppsList_.Size(); ++i) {
    const Unit pps = ppsList_[i];
    frame.Append(pps.data(), static_cast<std::uint32_t>(pps.size()), 0);
  }
  return true;
}

void H264PacketHandler::RestoreSdpPps() {
  ppsList_.Clear();
  for (std::size_t i = 0; i < sdpList_.Size(); ++i) {
    const Unit unit = sdpList_[i];
    if (TypeOf(unit[0]) == kNalPps) StorePps(unit);
  }
}

void H264PacketHandler::StoreSps(Unit unit) {
  if (unit.empty() || TypeOf(unit[0]) != kNalSps || unit.size() > tessera::media::ParameterSetList::kMaxUnitBytes) {
    return;
  }
  sps_.assign(unit.begin(), unit.end());
}

void H264PacketHandler::StorePps(Unit unit) { ppsList_.Add(unit); }

void H264PacketHandler::StoreParameterSet(Unit unit) {
  if (unit.empty()) return;
  switch (TypeOf(unit[0])) {
    case kNalSps:
      StoreSps(unit);
      break;
    case kNalPps:
      StorePps(unit);
      break;
    default:
      break;
  }
}

void H264PacketHandler::UpdateFormat(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t sliceType = 0;
  if (bytes != nullptr) spsParser_.ParseAnnexB(Unit(bytes, length), sliceType);
  const std::uint32_t newWidth = spsParser_.Width();
  const std::uint32_t newHeight = spsParser_.Height();
  const std::uint32_t newFps =
      spsParser_.FixedFrameRate() ? spsParser_.Fps() : tessera::media::H264SpsParser::kDefaultFps;
  const auto update = [this](std::uint32_t& stored, std::uint32_t value) {
    if (stored == value) return;
    stored = value;
    formatChanged = true;
  };
  update(width, newWidth);
  update(height, newHeight);
  update(fps, newFps);
}

std::uint8_t H264PacketHandler::SliceTypeToFrameType(std::uint32_t sliceType) {
  return kFrameTypeOfSlice[sliceType % kSliceTypeCount];
}

void H264PacketHandler::Reset() {
  frameType = kFrameTypeNone;
  keyFrameSeen = false;
  width = kUnset;
  height = kUnset;
  fps = kUnset;
}

std::uint32_t H264PacketHandler::BufferSizeFor(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const {
  const std::uint32_t pixels = pictureWidth * pictureHeight;
  const auto bytes = static_cast<std::uint32_t>(static_cast<double>(pixels) * kBufferBytesPerPixel);
  return std::max(bytes, kBufferFloor);
}

std::uint8_t H264PacketHandler::FrameTypeOf(std::uint8_t code) const { return kFrameTypeOfSlice[code % kSliceTypeCount]; }

void H264PacketHandler::DiscardPicture() { DropCurrent(); }

std::uint32_t H264PacketHandler::HandleCutUnit(std::uint32_t size, std::int64_t) {
  ReturnLent();
  AbandonRoomUnit();
  userdataReady = false;
  const std::uint8_t* data = buffer.Data();
  if (size == 0 || data == nullptr || buffer.Size() < size) {
    DropCurrent();
    return 0;
  }
  const Unit unit(data, size);
  const std::uint8_t type = TypeOf(unit[0]);
  if (unit[0] != 0 && (type == kNalSlice || type == kNalPartitionA || type == kNalIdrSlice)) {
    const auto slice = tessera::media::ReadSliceStart(unit.subspan(1));
    if (slice && slice->first_mb_in_slice == 0) {
      // Nothing of the cut picture is kept, so the finished one leaves the same way it would have.
      const std::uint32_t result = OutputFrame();
      DropCurrent();
      return result;
    }
  }
  DropCurrent();
  return 0;
}

void H264PacketHandler::DropCurrent() {
  // A slice under assembly in the current picture goes with it.
  if (roomUnit_.open && !roomUnit_.opensPicture) roomUnit_ = {};
  if (current_) pool_.Release(std::move(current_));
  current_.reset();
}

bool H264PacketHandler::OpenRoomUnit(std::uint8_t header, std::span<const std::uint8_t> first) {
  AbandonRoomUnit();
  // The host read the lent frame during the last unit's call; its storage may take this unit.
  ReturnLent();
  const std::uint8_t nalType = TypeOf(header);
  std::uint32_t firstMbInSlice = 1;
  std::uint32_t sliceType = kSliceP;
  if (nalType == kNalSlice || nalType == kNalPartitionA || nalType == kNalIdrSlice) {
    const auto slice = tessera::media::ReadSliceStart(first);
    // Too little of the header in the first fragment: the unit is read whole from the receive buffer.
    if (!slice) return false;
    firstMbInSlice = slice->first_mb_in_slice;
    sliceType = FoldSliceType(slice->slice_type);
  } else if (nalType != kNalPartitionB && nalType != kNalPartitionC) {
    return false;  // no part of a picture
  }
  if (firstMbInSlice != 0) {
    // Units of no picture are dropped, as from the receive buffer.
    if (!current_) return false;
    const std::uint32_t start = current_->Length();
    if (!current_->AppendStartCode()) return false;
    roomUnit_ = {true, false, false, false, kFrameTypeNone, start};
    return true;
  }
  const std::uint8_t type = SliceTypeToFrameType(sliceType);
  Frame next = pool_.Acquire(type);
  if (!next) return false;
  // No parameter set can arrive before the run ends, so the frame is led by those it would be given then;
  // the PPS list is restored only once the slice is whole.
  const bool restorePps = type == kFrameTypeI && AppendParameterSets(*next);
  const std::uint32_t start = next->Length();
  if (!next->AppendStartCode()) {
    pool_.Release(std::move(next));
    return false;
  }
  opening_ = std::move(next);
  roomUnit_ = {true, true, false, restorePps, type, start};
  return true;
}

void H264PacketHandler::AppendRoomUnit(std::span<const std::uint8_t> bytes) {
  if (!roomUnit_.open || roomUnit_.failed) return;
  const Frame& frame = roomUnit_.opensPicture ? opening_ : current_;
  if (!frame || !frame->AppendBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) roomUnit_.failed = true;
}

void H264PacketHandler::AbandonRoomUnit() {
  if (!roomUnit_.open) return;
  if (roomUnit_.opensPicture) {
    if (opening_) pool_.Release(std::move(opening_));
    opening_.reset();
  } else if (current_) {
    current_->Truncate(roomUnit_.start);
  }
  roomUnit_ = {};
}

std::uint32_t H264PacketHandler::HandleAssembledUnit(std::uint32_t, std::int64_t time) {
  ReturnLent();
  userdataReady = false;
  if (!roomUnit_.open) return 0;
  const RoomUnit unit = std::exchange(roomUnit_, {});
  if (!unit.opensPicture) {
    // A picture that lost a slice would be shown damaged; it is dropped whole.
    if (unit.failed) {
      DropCurrent();
    } else if (current_) {
      current_->SetTimestamp(time);
    }
    return 0;
  }
  Frame next = std::move(opening_);
  opening_.reset();
  if (unit.restorePps) RestoreSdpPps();
  const bool opened = next && !unit.failed;
  if (opened) next->SetTimestamp(time);
  return OpenPicture(std::move(next), unit.type, unit.start, opened);
}
