#pragma once
// The fixed RTP header, its CSRC list, the header extension and padding. The payload and the extension
// are views into the packet.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace tessera::rtsp {

inline constexpr std::size_t kRtpHeaderBytes = 12;
inline constexpr std::size_t kMaxCsrcs = 15;

struct RtpPacket {
  // Every received packet is parsed into one, so it is built member by member: with the implicit
  // constructor the whole struct is first cleared with one string store, whose start-up costs as much as
  // the rest of the parse.
  RtpPacket() {}  // NOLINT(modernize-use-equals-default)

  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrcCount = 0;
  std::array<uint32_t, kMaxCsrcs> csrcs{};
  bool hasExtension = false;
  uint16_t extensionProfile = 0;  // the profile-defined 16 bits before the extension length
  std::span<const uint8_t> extension;
  std::span<const uint8_t> payload;  // padding removed
};

// Nothing for a version other than 2, or when the CSRC list, the extension or the padding count reach
// past the bytes that arrived.
std::optional<RtpPacket> ParseRtpPacket(std::span<const uint8_t> bytes);

// Called with each packet's header extension, for sources whose owner reads it (replay times).
using RtpExtensionCallback = std::function<void(uint16_t profile, std::span<const uint8_t> extension)>;

}  // namespace tessera::rtsp
