#include "rtsp/rtp_packet.h"

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kVersion = 2;
constexpr std::size_t kExtensionHeaderBytes = 4;

}  // namespace

std::optional<RtpPacket> ParseRtpPacket(std::span<const uint8_t> bytes) {
  // Built where the caller keeps it: a packet assembled on the stack and then copied out costs several
  // times the parse itself, every narrow store read back by a wide load. Made engaged at once: an optional
  // that may be returned empty is cleared whole first.
  std::optional<RtpPacket> parsed(std::in_place);
  if (bytes.size() < kRtpHeaderBytes || bytes[0] >> 6 != kVersion) {
    parsed.reset();
    return parsed;
  }
  RtpPacket& p = *parsed;
  const bool padding = bytes[0] & 0x20;
  p.hasExtension = bytes[0] & 0x10;
  p.csrcCount = bytes[0] & 0x0f;
  p.marker = bytes[1] & 0x80;
  p.payloadType = bytes[1] & 0x7f;
  p.sequence = ReadU16(bytes.subspan(2));
  p.timestamp = ReadU32(bytes.subspan(4));
  p.ssrc = ReadU32(bytes.subspan(8));
  std::size_t offset = kRtpHeaderBytes;
  if (bytes.size() < offset + 4u * p.csrcCount) {
    parsed.reset();
    return parsed;
  }
  for (uint8_t i = 0; i < p.csrcCount; ++i) p.csrcs[i] = ReadU32(bytes.subspan(offset + 4u * i));
  offset += 4u * p.csrcCount;
  if (p.hasExtension) {
    if (bytes.size() < offset + kExtensionHeaderBytes) {
      parsed.reset();
      return parsed;
    }
    p.extensionProfile = ReadU16(bytes.subspan(offset));
    const std::size_t length = 4u * ReadU16(bytes.subspan(offset + 2));
    offset += kExtensionHeaderBytes;
    if (bytes.size() - offset < length) {
      parsed.reset();
      return parsed;
    }
    p.extension = bytes.subspan(offset, length);
    offset += length;
  }
  std::size_t end = bytes.size();
  if (padding) {
    const uint8_t count = bytes.back();
    if (count == 0 || count > end - offset) {
      parsed.reset();
      return parsed;
    }
    end -= count;
  }
  p.payload = bytes.subspan(offset, end - offset);
  return parsed;
}

}  // namespace tessera::rtsp
