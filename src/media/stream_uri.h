#pragma once
// The stream address a context hands its RTSP session, with the tunnel port and the options that came
// after its '#'. The session reads the options when it builds its transport and logs ToString() when it
// opens the stream.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "rtsp/content_stream_uri.h"

namespace transport {

// A stream address and how to write it back: which port to show, whether to embed the credentials.
class ZkContentStreamUri : public ContentStreamUri {
 public:
  static constexpr std::uint16_t kDefaultRtspPort = 554;

  ZkContentStreamUri() = default;
  virtual ~ZkContentStreamUri() = default;

  // The scheme name of a transport type, the empty text for a code that names none.
  virtual const char* TransportName(ETransportType type) const;
  // The type a name stands for: the scheme names, "udp" and "tcp"; exact and case-sensitive.
  virtual ETransportType TransportFromName(std::string_view name) const;
  // The address as text; no part is escaped.
  virtual std::string ToString() const;
  virtual bool HasExplicitTransport() const { return explicitTransport; }
  virtual bool IsSecureTunnel() const { return transportType == ETransportType::RtspHttps; }
  virtual bool IsTunnelled() const {
    return transportType == ETransportType::RtspHttp || transportType == ETransportType::RtspHttps;
  }
  // RTP shares the RTSP connection: interleaved TCP, and every tunnel.
  virtual bool IsInterleaved() const { return transportType == ETransportType::RtspTcp || IsTunnelled(); }
  // Clears the address, the tunnel port and embedPort; embedCredentials stays as it was.
  virtual void Clear();

  std::uint16_t tunnelPort = 0;  // HTTP(S) port of a tunnelled stream, 0 for none
  bool embedPort = false;
  bool embedCredentials = false;
};

// A stream address followed by '#' and options: key=value pieces separated by '&' or '#'.
class ContentStreamFragmentUri : public ZkContentStreamUri {
 public:
  ~ContentStreamFragmentUri() override = default;

  // Parses "address#options". Answers 0, or the address parse's failure, in which case the options
  // stay as they were. A text without '#' leaves no options.
  int Parse(std::string_view text);
  // Replaces the options; acts on "transport" (the type and explicitTransport) and "tunnelport".
  int ParseOptions(std::string_view text);
  // True when the key is present; on is set for "1", "true" or "on" in any case.
  bool GetBoolOption(const std::string& key, bool& on) const;

  std::map<std::string, std::string> options;  // keys and values as written
};

}  // namespace transport
