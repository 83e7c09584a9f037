/*
 * Maps the configured transport text to the name and port a stream is opened with, and to the
 * protocol named in a Media2 request. The functions share no state; callers first settle the text
 * with IsHttpsMode and ForcedToTunnel, then pass it to ChooseTransport.
 */
#include "context/transport_choice.h"

#include "util/uri.h"

namespace tessera::context {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr uint32_t kFirstHttpsMode = 2;

}  // namespace

bool IsHttpsMode(uint32_t httpMode) { return httpMode >= kFirstHttpsMode && httpMode <= kHttpsVerifyMode; }

bool ForcedToTunnel(settings::ConfigSource source) {
  return source != settings::ConfigSource::kJsonCamera && source != settings::ConfigSource::kParamOverride;
}

TransportChoice ChooseTransport(const std::string& text, const std::string& streamUri, bool https) {
  TransportChoice choice;
  if (text == "udp") return choice;
  if (text == "http") choice.name = "http";
  if (const auto port = util::PortFromUrl(streamUri)) {
    choice.port = *port;
    choice.portInUri = true;
  } else {
    choice.port = https ? kHttpsPort : kHttpPort;
  }
  if (text == "rtsp") {
    choice.port = 0;
    choice.name = "tcp";
  }
  return choice;
}

std::string Media2Protocol(const std::string& text) {
  if (text == "udp") return "RtspUnicast";
  if (text == "tcp") return "RtspMulticast";
  if (text == "rtsp") return "RTSP";
  return "RtspOverHttp";
}

bool ReplaceHttpScheme(std::string& uri) {
  for (const std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (uri.starts_with(scheme)) {
      uri.replace(0, scheme.size(), "rtsp://");
      return true;
    }
  }
  return false;
}

}  // namespace tessera::context
