#include "media/stream_uri.h"

#include <cctype>

#include "util/strings.h"

namespace transport {
namespace {

using tessera::util::EqualsIgnoreCase;

constexpr unsigned kMaxPort = 65535;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal port after optional blanks and sign, read up to the first other character. A text that holds
// no port (no digits, a negative number, a number beyond 65535) gives 0, so a mistyped port never names
// some other port.
std::uint16_t PortValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > kMaxPort) return 0;
  }
  return negative ? 0 : static_cast<std::uint16_t>(value);
}

bool IsSeparator(char c) { return c == '&' || c == '#'; }

}  // namespace

const char* ZkContentStreamUri::TransportName(ETransportType type) const {
  switch (type) {
    case ETransportType::Rtsp: return "rtsp";
    case ETransportType::RtspUdp: return "rtspu";
    case ETransportType::RtspTcp: return "rtspt";
    case ETransportType::Http: return "http";
    case ETransportType::RtspHttp: return "rtsph";
    case ETransportType::RtspHttps: return "rtsphs";
    case ETransportType::None: break;
  }
  return "";
}

ETransportType ZkContentStreamUri::TransportFromName(std::string_view name) const {
  if (name == "udp") return ETransportType::RtspUdp;
  if (name == "tcp") return ETransportType::RtspTcp;
  return TransportOfScheme(name);
}

std::string ZkContentStreamUri::ToString() const {
  std::string text = scheme + "://";
  if (embedCredentials) text += user + ":" + password + "@";
  text += host;
  if (IsTunnelled()) {
    if (embedPort) text += ":" + std::to_string(tunnelPort != 0 ? tunnelPort : kDefaultRtspPort);
  } else if (port == "0") {
    if (embedPort) text += ":" + std::to_string(kDefaultRtspPort);
  } else if (port != "554" && port != "80") {
    text += ":" + port;
  }
  if (!path.empty()) text += "/" + path;
  return text;
}

void ZkContentStreamUri::Clear() {
  ContentStreamUri::Clear();
  tunnelPort = 0;
  embedPort = false;
}

int ContentStreamFragmentUri::Parse(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    options.clear();
    return ParseStreamAddress(text);
  }
  if (const int failed = ParseStreamAddress(text.substr(0, hash)); failed != 0) return failed;
  return ParseOptions(text.substr(hash + 1));
}

int ContentStreamFragmentUri::ParseOptions(std::string_view text) {
  options.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    if (IsSeparator(text[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    start = end;

    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value = piece.substr(equals + 1);
    options[std::string(key)] = std::string(value);
    if (EqualsIgnoreCase(key, "transport")) {
      transportType = TransportFromName(Lower(value));
      explicitTransport = true;
    } else if (EqualsIgnoreCase(key, "tunnelport")) {
      tunnelPort = PortValue(value);
    }
  }
  return 0;
}

bool ContentStreamFragmentUri::GetBoolOption(const std::string& key, bool& on) const {
  on = false;
  const auto found = options.find(key);
  if (found == options.end()) return false;
  const std::string& value = found->second;
  on = value == "1" || EqualsIgnoreCase(value, "true") || EqualsIgnoreCase(value, "on");
  return true;
}

}  // namespace transport
