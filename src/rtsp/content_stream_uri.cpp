#include "rtsp/content_stream_uri.h"

#include <cctype>

namespace transport {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsSchemeText(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsPortText(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortDigits) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= kMaxPort;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

ETransportType TransportOfScheme(std::string_view scheme) {
  if (scheme == "rtsp") return ETransportType::Rtsp;
  if (scheme == "rtspu") return ETransportType::RtspUdp;
  if (scheme == "rtspt") return ETransportType::RtspTcp;
  if (scheme == "http") return ETransportType::Http;
  if (scheme == "rtsph") return ETransportType::RtspHttp;
  if (scheme == "rtsphs") return ETransportType::RtspHttps;
  return ETransportType::None;
}

int ContentStreamUri::ParseStreamAddress(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return -1;
  }
  const std::size_t schemeEnd = text.find(kSchemeEnd);
  if (schemeEnd == std::string_view::npos) return -1;
  const std::string_view parsedScheme = text.substr(0, schemeEnd);
  if (!IsSchemeText(parsedScheme)) return -1;

  std::string_view rest = text.substr(schemeEnd + kSchemeEnd.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view parsedPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

  std::string_view parsedUser;
  std::string_view parsedPassword;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    parsedUser = userInfo.substr(0, colon);
    if (colon != std::string_view::npos) parsedPassword = userInfo.substr(colon + 1);
    authority = authority.substr(at + 1);
  }

  std::string_view parsedHost = authority;
  std::string_view parsedPort;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return -1;
    parsedHost = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return -1;
      parsedPort = after.substr(1);
      hasPort = true;
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    parsedHost = authority.substr(0, colon);
    parsedPort = authority.substr(colon + 1);
    hasPort = true;
  }
  if (parsedHost.empty() || (hasPort && !IsPortText(parsedPort))) return -1;

  scheme = parsedScheme;
  host = parsedHost;
  user = parsedUser;
  password = parsedPassword;
  port = hasPort ? std::string(parsedPort) : std::string("0");
  path = parsedPath;
  transportType = TransportOfScheme(Lower(parsedScheme));
  explicitTransport = false;
  return 0;
}

void ContentStreamUri::Clear() { *this = ContentStreamUri(); }

}  // namespace transport
