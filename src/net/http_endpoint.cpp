#include "net/http_endpoint.h"

#include <utility>

namespace tessera::net {

HttpEndpoint::HttpEndpoint(std::string host, uint32_t mode, uint16_t port)
    : mode(mode), portMode(kExplicitPort), host(std::move(host)), port(port) {}

std::string HttpEndpoint::ToString() const {
  std::string text = mode != 0 ? "https://" : "http://";
  text += host;
  if (portMode != kSchemeDefaultPort && port != 0) text += ":" + std::to_string(port);
  text += '/';
  return text;
}

HttpConfig::HttpConfig(uint32_t mode, std::string host, uint16_t port, const char* const* schema, std::size_t count)
    : HttpEndpoint(std::move(host), mode, port), options(schema, count) {}

uint32_t HttpConfig::ParseOptions(std::string_view text) { return options.Parse(text); }

std::string HttpConfig::OptionsText() const { return options.ToString(); }

uint32_t HttpConfig::Compare(const HttpConfig& other) const {
  uint32_t differences = 0;
  if (mode != other.mode) differences |= kModeDiffers;
  if (host != other.host) differences |= kHostDiffers;
  if (port != other.port) differences |= kPortDiffers;
  if (OptionsText() != other.OptionsText()) differences |= kOptionsDiffer;
  return differences;
}

}  // namespace tessera::net
