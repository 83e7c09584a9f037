#pragma once
// The transport and port a stream is opened with, from the configured transport text, the stream URI
// and whether the device talks HTTPS; and the stream URI's scheme rewrite.

#include <string>

#include "settings/config_source.h"

namespace tessera::context {

// HTTP configuration modes 2 to 4 are HTTPS; 4 also verifies the camera's certificate.
inline constexpr uint32_t kHttpsVerifyMode = 4;
bool IsHttpsMode(uint32_t httpMode);
// In HTTPS mode a transport that neither the camera's JSON entry nor a device option chose gives way to
// the HTTPS tunnel.
bool ForcedToTunnel(settings::ConfigSource source);

struct TransportChoice {
  std::string name = "udp";  // "udp", "tcp" or "http"
  int port = 0;              // 0: the URI's own
  bool portInUri = false;
};

TransportChoice ChooseTransport(const std::string& text, const std::string& streamUri, bool https);

// The protocol a Media2 GetStreamUri asks for: "udp" RtspUnicast, "tcp" RtspMulticast, "rtsp" RTSP,
// anything else RtspOverHttp.
std::string Media2Protocol(const std::string& text);

// "https://" or "http://" at the start becomes "rtsp://"; true when it did.
bool ReplaceHttpScheme(std::string& uri);

}  // namespace tessera::context
