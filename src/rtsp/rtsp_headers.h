#pragma once
// The values of the RTSP headers the client reads and writes: Session, Transport and Public.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::rtsp {

struct SessionHeader {
  std::string id;
  std::optional<uint32_t> timeoutSeconds;  // absent when the server named none
};

// "id[;timeout=n]"; nothing when the id is empty or holds a character that would break a request line.
std::optional<SessionHeader> ParseSessionHeader(std::string_view value);

enum class LowerTransport { kUdp, kTcp };

struct PortPair {
  uint16_t rtp = 0;
  uint16_t rtcp = 0;
  bool operator==(const PortPair&) const = default;
};

struct ChannelPair {
  uint8_t rtp = 0;
  uint8_t rtcp = 0;
  bool operator==(const ChannelPair&) const = default;
};

struct TransportHeader {
  LowerTransport lower = LowerTransport::kUdp;
  bool multicast = false;
  std::optional<ChannelPair> interleaved;
  std::optional<PortPair> clientPort;
  std::optional<PortPair> serverPort;
  std::optional<PortPair> multicastPort;  // "port="
  std::optional<uint32_t> ssrc;
  std::string destination;
  std::string source;
  std::optional<uint8_t> ttl;
};

// The first transport the value offers. Parameters the client does not use are skipped; a
// parameter it uses with an unreadable value gives nothing, so a wrong channel or port is never taken.
std::optional<TransportHeader> ParseTransportHeader(std::string_view value);

// The value for a SETUP request: "RTP/AVP[/TCP];unicast;..." with the pairs that are set.
std::string FormatTransportHeader(const TransportHeader& transport);

// The method names of a Public (or Allow) header, blanks removed.
std::vector<std::string> ParsePublicHeader(std::string_view value);
bool ListsMethod(const std::vector<std::string>& methods, std::string_view method);

}  // namespace tessera::rtsp
