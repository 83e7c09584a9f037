/*
 * Turns each received MPEG-4 unit into a deliverable frame, or drops it, by the code byte of its
 * first start code. HandleFrame picks the branch, searches the unit for a VOP, and takes the
 * picture type from the byte after the VOP's start code. Headers found on the way go into config_,
 * which key frames that need it get copied in front of them inside the receive buffer. Each
 * delivered I-VOP is then parsed for picture size and frame rate, and formatChanged is raised when
 * one of them differs. Because the buffer may move when it grows, its address is read again after
 * that step.
 */
#include "media/mpeg4_packet_handler.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kStartCodeBytes = 4;  // 00 00 01 and the code byte
constexpr std::uint8_t kLastVideoObject = 0x1F;
constexpr std::uint8_t kFirstVideoObjectLayer = 0x20;
constexpr std::uint8_t kLastVideoObjectLayer = 0x2F;
constexpr std::uint8_t kVisualObjectSequence = 0xB0;
constexpr std::uint8_t kUserData = 0xB2;
constexpr std::uint8_t kGroupOfVops = 0xB3;
constexpr std::uint8_t kVop = 0xB6;
constexpr std::size_t kSequenceSearchBytes = 1024;
constexpr unsigned kCodingTypeShift = 6;
constexpr std::uint8_t kIVop = 0;
constexpr std::uint32_t kFallbackWidth = 640;
constexpr std::uint32_t kFallbackHeight = 480;
constexpr std::uint32_t kFallbackFps = 30;
constexpr double kBufferBytesPerPixel = 0.375;
constexpr std::uint32_t kBufferFloor = 76800;

bool IsVol(std::uint8_t code) { return code >= kFirstVideoObjectLayer && code <= kLastVideoObjectLayer; }

// The offset of the first start code at or after `from`, before `end`, whose code byte the unit holds
// and `wanted` accepts.
template <typename Wanted>
std::optional<std::size_t> FindStartCode(std::span<const std::uint8_t> unit, std::size_t from, std::size_t end,
                                         Wanted wanted) {
  // Clamping lets a caller pass a fixed search limit larger than the unit.
  end = std::min(end, unit.size());
  for (std::size_t at = from; at + kStartCodeBytes <= end; ++at) {
    if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1 && wanted(unit[at + 3])) return at;
  }
  return std::nullopt;
}

// A VOP start code whose VOP byte (the one after it) the unit holds.
std::optional<std::size_t> FindVop(std::span<const std::uint8_t> unit, std::size_t from, std::size_t end) {
  const auto at = FindStartCode(unit, from, end, [](std::uint8_t code) { return code == kVop; });
  // The VOP byte is checked against the unit and not against `end`, so it may lie just past the
  // search limit.
  if (!at || *at + kStartCodeBytes >= unit.size()) return std::nullopt;
  return at;
}

std::uint8_t CodingType(std::uint8_t vopByte) { return vopByte >> kCodingTypeShift; }

std::optional<std::uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// Bits most significant first, without emulation prevention; past the end they read as zero.
class VolReader {
 public:
  explicit VolReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t Read(unsigned n) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t byte = bit_ / 8;
      // Bit position 10, for example, is in byte 1 and is shifted down by 7 - 2 = 5. Positions
      // past the end yield 0, so a short header cannot cause a read outside the span.
      const unsigned bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - bit_ % 8)) & 1 : 0;
      value = (value << 1) | bit;
      ++bit_;
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t bit_ = 0;
};

constexpr std::uint32_t kFineGranularityScalable = 18;
constexpr std::uint32_t kExtendedPar = 15;
constexpr unsigned kVbvParameterBits = 79;
constexpr std::uint32_t kGrayscaleShape = 3;
constexpr std::uint32_t kRectangularShape = 0;

}  // namespace

Mpeg4Vol Mpeg4VolParser::Parse(std::span<const std::uint8_t> header) {
  Mpeg4Vol vol;
  VolReader r(header);
  r.Read(32);  // the start code
  r.Read(1);   // random_accessible_vol
  // This object type returns before any value is read, so the result is all zeros.
  if (r.Read(8) == kFineGranularityScalable) return vol;
  std::uint32_t verid = 0;
  if (r.Read(1) != 0) {  // is_object_layer_identifier
    verid = r.Read(4);
    r.Read(3);  // video_object_layer_priority
  }
  if (r.Read(4) == kExtendedPar) r.Read(16);  // aspect_ratio_info, par_width and par_height
  if (r.Read(1) != 0) {                       // vol_control_parameters
    r.Read(3);                                // chroma_format, low_delay
    // More bits than the result holds: the high ones are shifted out, which is harmless because
    // only the position matters here.
    if (r.Read(1) != 0) r.Read(kVbvParameterBits);
  }
  const std::uint32_t shape = r.Read(2);
  // verid stays 0 when the header has no identifier, and 0 is treated like 1. For a later version
  // the grayscale layout is not followed and every value stays 0.
  if (shape == kGrayscaleShape && verid != 0 && verid != 1) return vol;
  r.Read(1);  // marker_bit
  vol.vop_time_increment_resolution = r.Read(16);
  // The width of a time increment is the number of bits needed for resolution - 1, and at least 1.
  // A resolution of 30 gives 29, binary 11101, so 5 bits. The count must be right, since the
  // fields after the fixed increment are found by position.
  unsigned bits = 1;
  if (vol.vop_time_increment_resolution > 1) {
    bits = 0;
    for (std::uint32_t v = vol.vop_time_increment_resolution - 1; v != 0; v >>= 1) ++bits;
  }
  vol.time_increment_bits = bits;
  r.Read(1);             // marker_bit
  if (r.Read(1) != 0) {  // fixed_vop_rate
    vol.fixed_vop_time_increment = r.Read(bits);
  }
  // The size is read only for a rectangular layer; for other shapes the timing values are returned
  // with width and height 0.
  if (shape != kRectangularShape) return vol;
  r.Read(1);
  vol.video_object_layer_width = r.Read(13);
  r.Read(1);
  vol.video_object_layer_height = r.Read(13);
  return vol;
}

Mpeg4PacketHandler::Mpeg4PacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : VideoMediaSessionPacketHandler(buffer, kCodecMpeg4) {}

void Mpeg4PacketHandler::SetConfigFromHex(const char* text, std::size_t length) {
  // The limit is on decoded bytes, two characters each, and is tested before anything is
  // allocated.
  if (text == nullptr || length / 2 > kMaxConfigBytes) return;
  std::vector<std::uint8_t> config;
  config.reserve(length / 2);
  // A last, unpaired character is ignored.
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const auto high = HexDigitValue(text[i]);
    const auto low = HexDigitValue(text[i + 1]);
    if (!high || !low) return;
    config.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  // Configuration headers begin with their start code; anything else would be garbage before every I-VOP.
  if (config.size() < kStartCodeBytes || config[0] != 0 || config[1] != 0 || config[2] != 1) return;
  // Decoding went into a local vector, so a refusal at any earlier point leaves config_ untouched.
  config_ = std::move(config);
}

void Mpeg4PacketHandler::StoreConfig(Unit bytes) {
  // An empty or oversized header run leaves the earlier configuration in place.
  if (bytes.empty() || bytes.size() > kMaxConfigBytes) return;
  config_.assign(bytes.begin(), bytes.end());
}

std::optional<std::uint32_t> Mpeg4PacketHandler::PrependConfig(std::uint32_t size) {
  if (config_.empty()) return std::nullopt;
  // Added in 64 bits so that a size near the 32-bit limit is refused instead of wrapping to a
  // small request.
  const std::uint64_t wanted = std::uint64_t{size} + config_.size();
  if (wanted > UINT32_MAX) return std::nullopt;
  std::uint32_t granted = 0;
  std::uint8_t* bytes = buffer.GetBuffer(static_cast<std::uint32_t>(wanted), granted);
  if (bytes == nullptr || granted < wanted) return std::nullopt;
  // The unit moves up first, then the configuration fills the gap: 1000 bytes with a 40-byte
  // configuration end at 1040. The ranges may overlap, hence memmove. This relies on GetBuffer
  // keeping the unit's bytes when it grows the buffer.
  std::memmove(bytes + config_.size(), bytes, size);
  std::memcpy(bytes, config_.data(), config_.size());
  return static_cast<std::uint32_t>(wanted);
}

// Callers pass `prepend` as true only for an I-VOP. In that case keyFrameSeen is set only once the
// configuration is really in front of the unit.
std::uint32_t Mpeg4PacketHandler::KeyFrame(std::uint32_t size, bool prepend) {
  if (!prepend) {
    // The unit carries its configuration already.
    if (frameType == kFrameTypeI) keyFrameSeen = true;
    return size;
  }
  const auto grown = PrependConfig(size);
  if (!grown) return size;  // no configuration known, or no room for it: the unit goes as it came
  keyFrameSeen = true;
  return *grown;
}

std::uint32_t Mpeg4PacketHandler::HandleFrame(std::uint32_t size, std::int64_t time) {
  // Cleared on each call, so the flag speaks only for the unit now being handled.
  userdataReady = false;
  const std::uint8_t* data = buffer.Data();
  if (data == nullptr || buffer.Size() < size) return 0;
  timestamp = time;
  extensionTimeOut = extensionTimeIn;
  const Unit unit(data, size);
  if (size < kStartCodeBytes || unit[0] != 0 || unit[1] != 0 || unit[2] != 1) return 0;
  const std::uint8_t code = unit[3];

  if (code <= kLastVideoObject) {
    const auto found = FindStartCode(unit, kStartCodeBytes, size,
                                     [](std::uint8_t c) { return c == kVop || c == kFirstVideoObjectLayer; });
    if (!found) return 0;
    if (unit[*found + 3] == kVop) {
      // A VOP directly after the video object header: the header is the configuration.
      if (*found + kStartCodeBytes >= size) return 0;
      frameType = FrameTypeOf(unit[*found + kStartCodeBytes]);
      StoreConfig(unit.first(*found));
      return 0;
    }
    const auto vop = FindVop(unit, 0, size);
    if (!vop) return 0;
    frameType = FrameTypeOf(unit[*vop + kStartCodeBytes]);
    size = KeyFrame(size, false);
  } else if (IsVol(code)) {
    const auto vop = FindVop(unit, 0, size);
    if (!vop) return 0;
    StoreConfig(unit.first(*vop));
    const std::uint8_t vopByte = unit[*vop + kStartCodeBytes];
    frameType = FrameTypeOf(vopByte);
    if (CodingType(vopByte) == kIVop) size = KeyFrame(size, true);
  } else if (code == kVisualObjectSequence) {
    // Only the start of the unit is searched. When no VOP turns up there, the unit is treated as
    // headers alone and offered to StoreConfig.
    const auto vop = FindVop(unit, 0, kSequenceSearchBytes);
    if (!vop) {
      StoreConfig(unit);
      return 0;
    }
    frameType = FrameTypeOf(unit[*vop + kStartCodeBytes]);
    size = KeyFrame(size, false);
  } else if (code == kUserData) {
    if (userdataBuffer != nullptr) {
      std::uint32_t granted = 0;
      std::uint8_t* target = userdataBuffer->GetBuffer(size, granted);
      if (target != nullptr && granted != 0) {
        // Copies no more than was granted, so long user data is cut. The return value stays 0;
        // userdataReady is what tells the owner that data came.
        std::memcpy(target, unit.data(), std::min(size, granted));
        userdataReady = true;
      }
    }
    return 0;
  } else if (code == kGroupOfVops) {
    // The search starts after the group's own start code. The group is delivered only if its first
    // VOP is an I-VOP and a configuration is held.
    const auto vop = FindVop(unit, kStartCodeBytes, size);
    if (!vop || config_.empty() || CodingType(unit[*vop + kStartCodeBytes]) != kIVop) return 0;
    frameType = FrameTypeOf(unit[*vop + kStartCodeBytes]);
    const auto grown = PrependConfig(size);
    if (grown) {
      keyFrameSeen = true;
      size = *grown;
    }
  } else if (code == kVop) {
    if (size <= kStartCodeBytes) return 0;
    const std::uint8_t vopByte = unit[kStartCodeBytes];
    frameType = FrameTypeOf(vopByte);
    // Without a configuration the I-VOP is still delivered, but keyFrameSeen is not set.
    if (CodingType(vopByte) == kIVop && !config_.empty()) size = KeyFrame(size, true);
  } else {
    return 0;
  }
  if (size == 0) return 0;
  // The `unit` view may be stale once PrependConfig has grown the buffer, so a new one is built
  // from the current address and size.
  if (frameType == kFrameTypeI) ParseConfig(Unit(buffer.Data(), size));
  return size;
}

void Mpeg4PacketHandler::ParseConfig(Unit unit) {
  // Raises formatChanged only on a real difference, so repeated identical headers do not signal a
  // new format.
  const auto update = [this](std::uint32_t& stored, std::uint32_t value) {
    if (stored == value) return;
    stored = value;
    formatChanged = true;
  };
  const auto vol = FindStartCode(unit, 0, unit.size(), IsVol);
  // The next start code of any kind marks the end of the layer header. If either is absent, the
  // fallback size and rate are used.
  const auto next =
      vol ? FindStartCode(unit, *vol + kStartCodeBytes, unit.size(), [](std::uint8_t) { return true; }) : std::nullopt;
  if (!vol || !next) {
    update(width, kFallbackWidth);
    update(height, kFallbackHeight);
    update(fps, kFallbackFps);
    return;
  }
  const Mpeg4Vol values = Mpeg4VolParser::Parse(unit.subspan(*vol, *next - *vol));
  update(width, values.video_object_layer_width);
  update(height, values.video_object_layer_height);
  // Both values are needed, and the test also prevents a division by zero. A resolution of 30000
  // with an increment of 1001 gives 29, as the division drops the fraction. Otherwise fps keeps
  // its previous value.
  if (values.vop_time_increment_resolution != 0 && values.fixed_vop_time_increment != 0) {
    update(fps, values.vop_time_increment_resolution / values.fixed_vop_time_increment);
  }
}

// config_ is kept, so key frames can still be completed afterwards. The unset size makes the next
// parsed I-VOP raise formatChanged.
void Mpeg4PacketHandler::Reset() {
  frameType = kFrameTypeNone;
  keyFrameSeen = false;
  width = kUnset;
  height = kUnset;
  fps = kUnset;
}

std::uint32_t Mpeg4PacketHandler::BufferSizeFor(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const {
  const std::uint32_t pixels = pictureWidth * pictureHeight;
  // A 1920 by 1080 picture gives 2073600 * 0.375 = 777600 bytes; 320 by 240 gives 28800 and is
  // raised to the floor of 76800.
  return std::max(static_cast<std::uint32_t>(static_cast<double>(pixels) * kBufferBytesPerPixel), kBufferFloor);
}

std::uint8_t Mpeg4PacketHandler::FrameTypeOf(std::uint8_t vopByte) const {
  // Coding types start at 0 and VideoFrameType reserves 0 for none, hence the + 1: a VOP byte of
  // 0x50 has type 1 and becomes kFrameTypeP, 2.
  return static_cast<std::uint8_t>(CodingType(vopByte) + 1);
}
