#pragma once
// Undoes the RTP packetisation of MPEG-4 audio (RFC 3640, "MPEG4-GENERIC"): each packet opens with an
// AU-header section, whose field widths the description's format parameters give, then an optional
// auxiliary section, then the access units. A packet holds whole AUs or one fragment of a single AU; the
// fragments of an AU are joined. One AU comes out per unit. An AU that lost a packet, or whose headers do
// not match its bytes, is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessera::rtsp {

// The widths, in bits, of the AU-header fields (RFC 3640, 4.1).
struct AacPayloadFormat {
  uint32_t sizeLength = 0;
  uint32_t indexLength = 0;
  uint32_t indexDeltaLength = 0;
  uint32_t ctsDeltaLength = 0;
  uint32_t dtsDeltaLength = 0;
  bool randomAccessIndication = false;
  uint32_t streamStateIndication = 0;
  uint32_t auxiliaryDataSizeLength = 0;

  // From the fmtp parameters (keys lower-cased) that lookup answers; a width that is not a number from 0
  // to 32 leaves the format unusable, and so does a zero "sizelength" (the AUs could not be told apart).
  static std::optional<AacPayloadFormat> FromFmtp(
      const std::function<std::optional<std::string_view>(std::string_view key)>& lookup);
};

class AacDepacketizer {
 public:
  static constexpr std::size_t kMaxUnitBytes = 64 * 1024;

  using Units = std::vector<std::span<const uint8_t>>;

  explicit AacDepacketizer(std::optional<AacPayloadFormat> format) : format_(format) {}

  // One packet in sequence order. Answers the AUs it completed, valid until the next call.
  const Units& Push(uint16_t sequence, uint32_t timestamp, bool marker, std::span<const uint8_t> payload);
  void Reset();
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Header {
    uint32_t size = 0;
  };
  // The AU sizes of the packet's header section and where its AUs begin; nothing when it does not parse.
  bool ParseHeaders(std::span<const uint8_t> payload, std::size_t& dataOffset);
  void DropFragment();

  std::optional<AacPayloadFormat> format_;
  std::vector<uint32_t> sizes_;
  std::vector<uint8_t> fragment_;
  uint32_t fragmentSize_ = 0;  // the AU-size of the AU under assembly; 0 when none is
  uint32_t fragmentTimestamp_ = 0;
  Units units_;
  bool resync_ = false;  // a packet was lost: nothing is taken until a packet ends an AU
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace tessera::rtsp
