#pragma once
// How a camera is addressed over HTTP: a scheme (or the host's HTTP mode), a host and a port, and for a
// configured device the per-device options that follow '#' in the host's address.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/param_map.h"

namespace tessera::net {

// The host's HTTP modes, as its "HttpConfig" attribute carries them. 2 and 3 differ only in how the
// device builds its service address.
enum HttpMode : uint32_t {
  kHttpPlain = 1,
  kHttpsUnverified = 2,
  kHttpsUnverifiedService = 3,
  kHttpsVerified = 4,
};

enum PortMode : uint32_t {
  kExplicitPort = 0,
  kSchemeDefaultPort = 2,  // 80 or 443 is meant, and the text form leaves the port out
};

// The bits of HttpConfig::Compare.
enum HttpConfigDifference : uint32_t {
  kModeDiffers = 0x1,
  kHostDiffers = 0x10,
  kPortDiffers = 0x100,
  kOptionsDiffer = 0x1000,
};

// A scheme, host and port. `mode` 0 is plain HTTP and any other value HTTPS; in a device's record it
// holds the host's HTTP mode (1 to 4) unchanged.
struct HttpEndpoint {
  uint32_t mode = 0;
  uint32_t portMode = kExplicitPort;
  std::string host;
  uint16_t port = 0;

  HttpEndpoint() = default;
  HttpEndpoint(std::string host, uint32_t mode, uint16_t port);

  // "http://host:port/" ("https://" for a non-zero mode); the port is left out for the scheme's default
  // port mode or port 0.
  std::string ToString() const;

  // Mode, port and host; the port mode is not compared.
  friend bool operator==(const HttpEndpoint& a, const HttpEndpoint& b) {
    return a.mode == b.mode && a.port == b.port && a.host == b.host;
  }
};

// The record in which a device keeps its camera's address as the host configured it: the endpoint and
// the options, read against the schema given at construction.
class HttpConfig : public HttpEndpoint {
 public:
  HttpConfig(uint32_t mode, std::string host, uint16_t port, const char* const* schema, std::size_t count);

  // ParamMap::Parse of the option text; its status.
  uint32_t ParseOptions(std::string_view text);
  // "#key=value" for each valid option, in key order.
  std::string OptionsText() const;
  // The HttpConfigDifference bits of what differs from the other record.
  uint32_t Compare(const HttpConfig& other) const;

  friend bool operator==(const HttpConfig& a, const HttpConfig& b) {
    return static_cast<const HttpEndpoint&>(a) == static_cast<const HttpEndpoint&>(b) &&
           a.OptionsText() == b.OptionsText();
  }

  util::ParamMap options;
};

}  // namespace tessera::net
