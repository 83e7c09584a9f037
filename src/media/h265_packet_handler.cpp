#include "media/h265_packet_handler.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "media/parameter_set_list.h"
#include "rtsp/sprop.h"

namespace ipcam {
namespace {

constexpr std::size_t kNalHeaderBytes = 2;
constexpr std::uint8_t kFirstSliceSegmentBit = 0x80;

enum NalType : std::uint8_t {
  kLastSubLayerNonIrap = 9,  // VCL types 0 to 9 ...
  kFirstIrap = 16,           // ... and 16 to 21
  kLastIrap = 21,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kPrefixSei = 39,
};

enum SliceType : std::uint8_t { kSliceB = 0, kSliceP = 1, kSliceI = 2 };

// The buffer-size rule for a picture: the pixel count (wrapping in 32 bits) times this, at least the floor.
constexpr double kBufferBytesPerPixel = 0.2;
constexpr std::uint32_t kBufferFloor = 0x40000;

// H.264's table of slice_type modulo 5, which the family's FrameTypeOf answers for this handler too.
constexpr std::uint8_t kFrameTypeOfH264Slice[] = {kFrameTypeP, kFrameTypeB, kFrameTypeI, kFrameTypeP, kFrameTypeI};

std::uint8_t TypeOf(std::uint8_t firstHeaderByte) { return (firstHeaderByte >> 1) & 0x3F; }

bool IsSlice(std::uint8_t type) { return type <= kLastSubLayerNonIrap || (type >= kFirstIrap && type <= kLastIrap); }

}  // namespace

H265PacketHandler::H265PacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : VideoMediaSessionPacketHandler(buffer, kCodecH265), pool_(tessera::media::FramePool::OfThread()) {
  parser_.Init();
}

void H265PacketHandler::AddSpropParameterSets(const char* text, std::size_t length) {
  if (text == nullptr) return;
  for (const auto& unit : tessera::rtsp::ParseSpropParameterSets(std::string_view(text, length))) {
    StoreParameterSet(unit);
  }
}

std::uint32_t H265PacketHandler::HandleFrame(std::uint32_t size, std::int64_t time) {
  // Lowered for every unit: a flag left from an earlier SEI would hand the host that SEI again.
  userdataReady = false;
  const std::uint8_t* data = buffer.Data();
  if (size < kNalHeaderBytes || data == nullptr || buffer.Size() < size) return 0;
  const Unit unit(data, size);
  const std::uint8_t type = TypeOf(unit[0]);
  if (IsSlice(type)) {
    if (size <= kNalHeaderBytes) return 0;
    const auto header = parser_.ParseSliceHeader(unit.subspan(kNalHeaderBytes), type);
    if (!header) {
      // A slice that cannot be read is lost to its picture; one that opens a picture still ends the
      // finished picture before it.
      const bool opens = (unit[kNalHeaderBytes] & kFirstSliceSegmentBit) != 0;
      const std::uint32_t result = opens ? OutputFrame() : 0;
      DropCurrent();
      return result;
    }
    return HandleSlice(*header, size, time);
  }
  switch (type) {
    case kVps:
      StoreVps(unit);
      return 0;
    case kSps:
      StoreSps(unit);
      return 0;
    case kPps:
      StorePps(unit);
      return 0;
    case kPrefixSei:
      CopyUserdata(unit);
      return 0;
    default:
      // Delimiters, end of sequence and stream, filler, suffix SEI and reserved types: nothing a frame
      // needs. The packetisation types are resolved by the RTSP layer.
      return 0;
  }
}

void H265PacketHandler::CopyUserdata(Unit unit) {
  if (userdataBuffer == nullptr) return;
  std::uint32_t granted = 0;
  std::uint8_t* target = userdataBuffer->GetBuffer(static_cast<std::uint32_t>(unit.size()), granted);
  if (target == nullptr || granted == 0) return;
  std::memcpy(target, unit.data(), std::min<std::size_t>(unit.size(), granted));
  userdataReady = true;
}

std::uint32_t H265PacketHandler::HandleSlice(const tessera::media::HevcSliceHeader& header, std::uint32_t size,
                                             std::int64_t time) {
  if (header.first_slice_segment_in_pic_flag == 0) {
    // A picture that lost a slice would be shown damaged; it is dropped whole.
    if (current_ && !current_->Append(buffer.Data(), size, time)) DropCurrent();
    return 0;
  }
  const auto type = SliceTypeToFrameType(header.slice_type);
  if (!type) return 0;

  // The receive buffer is about to take the finished picture, so the opening slice goes into the next
  // picture's frame first, straight from the buffer.
  Frame next = pool_.Acquire(*type);
  bool opened = false;
  if (next) {
    if (*type == kFrameTypeI) InsertParameterSets(*next);
    opened = next->Append(buffer.Data(), size, time);
  }
  const std::uint32_t result = OutputFrame();
  if (!next) return result;
  if (!opened) {
    pool_.Release(std::move(next));
    return result;
  }
  current_ = std::move(next);
  current_->SetExtensionTime(extensionTimeIn);
  if (*type == kFrameTypeI) {
    // Raised before the caller looks at the picture this call put out.
    keyFrameSeen = true;
  } else if (*type == kFrameTypeB) {
    // From the first B picture on, pictures go out one call later, and no time handed out falls.
    bFramesSeen_ = true;
  }
  return result;
}

std::uint32_t H265PacketHandler::OutputFrame() {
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
    const std::uint64_t heldExtension = held_->ExtensionTime();
    held_->SetTimestamp(current_->Timestamp());
    held_->SetExtensionTime(current_->ExtensionTime());
    current_->SetTimestamp(heldTime);
    current_->SetExtensionTime(heldExtension);
  }
  // An encoder that reorders more than one picture deep (B pictures referring to B pictures) would still
  // hand out a time below one already given: such a picture takes the last time handed out instead.
  if (frameType != kFrameTypeNone && held_->Timestamp() < timestamp) held_->SetTimestamp(timestamp);
  const std::uint32_t result = Emit(held_);
  held_ = std::move(current_);
  return result;
}

std::uint32_t H265PacketHandler::Emit(Frame& frame) {
  const std::uint32_t result = CopyToBuffer(*frame);
  if (result != 0) {
    frameType = frame->FrameType();
    timestamp = frame->Timestamp();
    extensionTimeOut = frame->ExtensionTime();
  }
  pool_.Release(std::move(frame));
  frame.reset();
  return result;
}

std::uint32_t H265PacketHandler::CopyToBuffer(const ZK::IMediaFrame& frame) {
  const std::uint32_t length = frame.Length();
  if (length == 0 || frame.Data() == nullptr) return 0;
  std::uint32_t granted = 0;
  std::uint8_t* target = buffer.GetBuffer(length, granted);
  // A frame cut to the buffer would reach the host as a damaged picture.
  if (target == nullptr || granted < length) return 0;
  std::memcpy(target, frame.Data(), length);
  return length;
}

void H265PacketHandler::InsertParameterSets(ZK::IMediaFrame& frame) const {
  const auto any = [](const auto& store) {
    return std::any_of(store.begin(), store.end(), [](const auto& unit) { return !unit.empty(); });
  };
  if (!any(vps_) || (!any(sps_) && !any(pps_))) return;
  const auto append = [&frame](const auto& store) {
    for (const auto& unit : store) {
      if (!unit.empty()) frame.Append(unit.data(), static_cast<std::uint32_t>(unit.size()), 0);
    }
  };
  append(vps_);
  append(sps_);
  append(pps_);
}

// Each store keeps a set only when it parses whole: a set whose id cannot be read, or that a decoder
// would refuse, must not take the place of a good one. A set that repeats the one held costs a compare.
void H265PacketHandler::StoreVps(Unit unit) {
  if (unit.size() > tessera::media::ParameterSetList::kMaxUnitBytes) return;
  const auto vps = tessera::media::ParseHevcVps(unit);
  if (!vps) return;
  auto& held = vps_[vps->vps_video_parameter_set_id];
  if (std::ranges::equal(held, unit)) return;
  held.assign(unit.begin(), unit.end());
  parser_.ParseVps(unit);
  if (fps != parser_.FrameRate()) {
    fps = parser_.FrameRate();
    formatChanged = true;
  }
}

void H265PacketHandler::StoreSps(Unit unit) {
  if (unit.size() > tessera::media::ParameterSetList::kMaxUnitBytes) return;
  const auto sps = tessera::media::ParseHevcSps(unit);
  if (!sps) return;
  auto& held = sps_[sps->sps_seq_parameter_set_id];
  if (std::ranges::equal(held, unit)) return;
  held.assign(unit.begin(), unit.end());
  parser_.ParseSps(unit);
  UpdateFormat(sps->sps_seq_parameter_set_id);
}

void H265PacketHandler::StorePps(Unit unit) {
  if (unit.size() > tessera::media::ParameterSetList::kMaxUnitBytes) return;
  const auto pps = tessera::media::ParseHevcPps(unit);
  if (!pps) return;
  auto& held = pps_[pps->pps_pic_parameter_set_id];
  if (std::ranges::equal(held, unit)) return;
  held.assign(unit.begin(), unit.end());
  parser_.ParsePps(unit);
}

void H265PacketHandler::StoreParameterSet(Unit unit) {
  if (unit.size() < kNalHeaderBytes) return;
  switch (TypeOf(unit[0])) {
    case kVps:
      StoreVps(unit);
      break;
    case kSps:
      StoreSps(unit);
      break;
    case kPps:
      StorePps(unit);
      break;
    default:
      break;
  }
}

void H265PacketHandler::UpdateFormat(std::uint32_t spsId) {
  const tessera::media::HevcSps* sps = parser_.Sps(spsId);
  if (sps == nullptr) return;
  const auto update = [this](std::uint32_t& stored, std::uint32_t value) {
    if (stored == value) return;
    stored = value;
    formatChanged = true;
  };
  update(width, sps->Width());
  update(height, sps->Height());
  update(fps, parser_.FrameRate());
}

std::optional<std::uint8_t> H265PacketHandler::SliceTypeToFrameType(std::uint8_t sliceType) {
  switch (sliceType) {
    case kSliceB:
      return kFrameTypeB;
    case kSliceP:
      return kFrameTypeP;
    case kSliceI:
      return kFrameTypeI;
    default:
      return std::nullopt;
  }
}

void H265PacketHandler::Reset() {
  frameType = kFrameTypeNone;
  keyFrameSeen = false;
  width = kUnset;
  height = kUnset;
  fps = kUnset;
}

std::uint32_t H265PacketHandler::BufferSizeFor(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const {
  const std::uint32_t pixels = pictureWidth * pictureHeight;
  const auto bytes = static_cast<std::uint32_t>(static_cast<double>(pixels) * kBufferBytesPerPixel);
  return std::max(bytes, kBufferFloor);
}

std::uint8_t H265PacketHandler::FrameTypeOf(std::uint8_t code) const {
  return kFrameTypeOfH264Slice[code % std::size(kFrameTypeOfH264Slice)];
}

void H265PacketHandler::DiscardPicture() { DropCurrent(); }

std::uint32_t H265PacketHandler::HandleCutUnit(std::uint32_t size, std::int64_t) {
  userdataReady = false;
  const std::uint8_t* data = buffer.Data();
  if (size <= kNalHeaderBytes || data == nullptr || buffer.Size() < size) {
    DropCurrent();
    return 0;
  }
  const Unit unit(data, size);
  const std::uint8_t type = TypeOf(unit[0]);
  if (IsSlice(type) && (unit[kNalHeaderBytes] & kFirstSliceSegmentBit) != 0) {
    // Nothing of the cut picture is kept, so the finished one leaves the same way it would have.
    const std::uint32_t result = OutputFrame();
    DropCurrent();
    return result;
  }
  DropCurrent();
  return 0;
}

void H265PacketHandler::DropCurrent() {
  if (current_) pool_.Release(std::move(current_));
  current_.reset();
}

}  // namespace ipcam
