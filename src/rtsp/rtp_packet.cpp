#include "rtsp/rtp_packet.h"

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kVersion = 2;
constexpr std::size_t kExtensionHeaderBytes = 4;

}  // namespace

std::optional<RtpPacket> ParseRtpPacket(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRtpHeaderBytes || bytes[0] >> 6 != kVersion) return std::nullopt;
  RtpPacket p;
  const bool padding = bytes[0] & 0x20;
  p.hasExtension = bytes[0] & 0x10;
  p.csrcCount = bytes[0] & 0x0f;
  p.marker = bytes[1] & 0x80;
  p.payloadType = bytes[1] & 0x7f;
  p.sequence = ReadU16(bytes.subspan(2));
  p.timestamp = ReadU32(bytes.subspan(4));
  p.ssrc = ReadU32(bytes.subspan(8));
  std::size_t offset = kRtpHeaderBytes;
  if (bytes.size() < offset + 4u * p.csrcCount) return std::nullopt;
  for (uint8_t i = 0; i < p.csrcCount; ++i) p.csrcs[i] = ReadU32(bytes.subspan(offset + 4u * i));
  offset += 4u * p.csrcCount;
  if (p.hasExtension) {
    if (bytes.size() < offset + kExtensionHeaderBytes) return std::nullopt;
    p.extensionProfile = ReadU16(bytes.subspan(offset));
    const std::size_t length = 4u * ReadU16(bytes.subspan(offset + 2));
    offset += kExtensionHeaderBytes;
    if (bytes.size() - offset < length) return std::nullopt;
    p.extension = bytes.subspan(offset, length);
    offset += length;
  }
  std::size_t end = bytes.size();
  if (padding) {
    const uint8_t count = bytes.back();
    if (count == 0 || count > end - offset) return std::nullopt;
    end -= count;
  }
  p.payload = bytes.subspan(offset, end - offset);
  return p;
}

}  // namespace tessera::rtsp
