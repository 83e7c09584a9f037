#include "rtsp/aac_depacketizer.h"

#include <charconv>

namespace tessera::rtsp {
namespace {

constexpr uint32_t kMaxFieldBits = 32;
constexpr std::size_t kHeadersLengthBytes = 2;
constexpr uint32_t kBitsPerByte = 8;

// Reads big-endian bit fields; a read past the end answers nothing.
class BitCursor {
 public:
  BitCursor(std::span<const uint8_t> bytes, std::size_t bitLimit) : bytes_(bytes), limit_(bitLimit) {}
  std::optional<uint32_t> Read(uint32_t bits) {
    if (bits > kMaxFieldBits || position_ + bits > limit_) return std::nullopt;
    uint64_t value = 0;
    for (uint32_t i = 0; i < bits; ++i, ++position_) {
      const uint8_t byte = bytes_[position_ / kBitsPerByte];
      value = value << 1 | ((byte >> (7 - position_ % kBitsPerByte)) & 1);
    }
    return static_cast<uint32_t>(value);
  }
  std::size_t Position() const { return position_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t limit_;
  std::size_t position_ = 0;
};

std::optional<uint32_t> Width(const std::function<std::optional<std::string_view>(std::string_view)>& lookup,
                              std::string_view key) {
  const auto text = lookup(key);
  if (!text) return 0;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size() || value > kMaxFieldBits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<AacPayloadFormat> AacPayloadFormat::FromFmtp(
    const std::function<std::optional<std::string_view>(std::string_view key)>& lookup) {
  AacPayloadFormat format;
  const struct {
    std::string_view key;
    uint32_t* field;
  } widths[] = {{"sizelength", &format.sizeLength},
                {"indexlength", &format.indexLength},
                {"indexdeltalength", &format.indexDeltaLength},
                {"ctsdeltalength", &format.ctsDeltaLength},
                {"dtsdeltalength", &format.dtsDeltaLength},
                {"streamstateindication", &format.streamStateIndication},
                {"auxiliarydatasizelength", &format.auxiliaryDataSizeLength}};
  for (const auto& w : widths) {
    const auto value = Width(lookup, w.key);
    if (!value) return std::nullopt;
    *w.field = *value;
  }
  const auto random = Width(lookup, "randomaccessindication");
  if (!random || *random > 1) return std::nullopt;
  format.randomAccessIndication = *random == 1;
  if (format.sizeLength == 0) return std::nullopt;
  return format;
}

void AacDepacketizer::Reset() {
  DropFragment();
  resync_ = false;
  haveSequence_ = false;
}

void AacDepacketizer::DropFragment() {
  fragment_.clear();
  fragmentSize_ = 0;
}

bool AacDepacketizer::ParseHeaders(std::span<const uint8_t> payload, std::size_t& dataOffset) {
  sizes_.clear();
  if (payload.size() < kHeadersLengthBytes) return false;
  const std::size_t headerBits = std::size_t{payload[0]} << kBitsPerByte | payload[1];
  const std::size_t headerBytes = (headerBits + kBitsPerByte - 1) / kBitsPerByte;
  if (kHeadersLengthBytes + headerBytes > payload.size()) return false;
  const AacPayloadFormat& f = *format_;
  BitCursor headers(payload.subspan(kHeadersLengthBytes, headerBytes), headerBits);
  while (headers.Position() < headerBits) {
    const auto size = headers.Read(f.sizeLength);
    if (!size || !headers.Read(sizes_.empty() ? f.indexLength : f.indexDeltaLength)) return false;
    if (f.ctsDeltaLength != 0) {
      const auto flag = headers.Read(1);
      if (!flag || (*flag == 1 && !headers.Read(f.ctsDeltaLength))) return false;
    }
    if (f.dtsDeltaLength != 0) {
      const auto flag = headers.Read(1);
      if (!flag || (*flag == 1 && !headers.Read(f.dtsDeltaLength))) return false;
    }
    if (f.randomAccessIndication && !headers.Read(1)) return false;
    if (!headers.Read(f.streamStateIndication)) return false;
    sizes_.push_back(*size);
  }
  std::size_t offset = kHeadersLengthBytes + headerBytes;
  if (f.auxiliaryDataSizeLength != 0) {
    const std::span<const uint8_t> rest = payload.subspan(offset);
    BitCursor auxiliary(rest, rest.size() * kBitsPerByte);
    const auto bits = auxiliary.Read(f.auxiliaryDataSizeLength);
    if (!bits) return false;
    const std::size_t total = (std::size_t{f.auxiliaryDataSizeLength} + *bits + kBitsPerByte - 1) / kBitsPerByte;
    if (total > rest.size()) return false;
    offset += total;
  }
  dataOffset = offset;
  return !sizes_.empty();
}

const AacDepacketizer::Units& AacDepacketizer::Push(uint16_t sequence, uint32_t timestamp, bool marker,
                                                    std::span<const uint8_t> payload) {
  units_.clear();
  const bool lostBefore = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  if (lostBefore) {
    if (fragmentSize_ != 0) ++dropped_;
    DropFragment();
    // Whether the next packet without a marker begins an AU or continues the lost one cannot be told.
    resync_ = true;
  }
  std::size_t offset = 0;
  if (!format_ || !ParseHeaders(payload, offset)) {
    ++dropped_;
    if (fragmentSize_ != 0) ++dropped_;
    DropFragment();
    if (marker) resync_ = false;
    return units_;
  }
  const std::span<const uint8_t> data = payload.subspan(offset);
  const bool fragment = sizes_.size() == 1 && sizes_[0] > data.size();
  if (fragmentSize_ != 0) {
    // An AU under assembly continues only in a packet of the same AU, with no more bytes than it lacks.
    const bool continues = sizes_.size() == 1 && sizes_[0] == fragmentSize_ && timestamp == fragmentTimestamp_ &&
                           data.size() <= fragmentSize_ - fragment_.size();
    if (continues) {
      fragment_.insert(fragment_.end(), data.begin(), data.end());
      if (fragment_.size() == fragmentSize_) {
        units_.push_back(fragment_);
        fragmentSize_ = 0;  // handed out; replaced at the next start
      } else if (marker) {
        ++dropped_;  // the last fragment came and the AU is still short
        DropFragment();
      }
      return units_;
    }
    ++dropped_;
    DropFragment();
  }
  if (resync_) {
    if (!marker) {
      ++dropped_;
      return units_;
    }
    resync_ = false;
    if (fragment) {
      ++dropped_;  // the tail of an AU whose start was lost
      return units_;
    }
  }
  if (fragment) {
    if (sizes_[0] > kMaxUnitBytes || marker) {
      ++dropped_;
      return units_;
    }
    fragment_.assign(data.begin(), data.end());
    fragmentSize_ = sizes_[0];
    fragmentTimestamp_ = timestamp;
    return units_;
  }
  std::size_t at = 0;
  for (const uint32_t size : sizes_) {
    if (size > data.size() - at) {
      ++dropped_;  // the headers promise more bytes than came
      break;
    }
    if (size != 0) units_.push_back(data.subspan(at, size));
    at += size;
  }
  return units_;
}

}  // namespace tessera::rtsp
