#pragma once
// The address of one camera stream split into its parts, and the transports that can carry it. A plain
// value: the opener of a stream may overwrite single parts before it builds its transport.

#include <cstdint>
#include <string>
#include <string_view>

namespace transport {

// How a stream's RTSP session and its media travel. The codes are those the stream options and the
// status events use; 5 is not used.
enum class ETransportType : std::uint32_t {
  None = 0,
  Rtsp = 1,
  RtspUdp = 2,
  RtspTcp = 3,    // RTP interleaved in the RTSP connection
  Http = 4,
  RtspHttp = 6,   // RTSP tunnelled over HTTP
  RtspHttps = 7,  // RTSP tunnelled over HTTPS
};

// The transport a scheme names ("rtsp", "rtspu", "rtspt", "http", "rtsph", "rtsphs"), None for any other.
ETransportType TransportOfScheme(std::string_view scheme);

// scheme://[user[:password]@]host[:port][/path], with the transport its scheme names.
class ContentStreamUri {
 public:
  // Fills the parts from an address; answers 0, or -1 leaving every part as it was when the text is not
  // such an address: no scheme, no host, a port that is not a number from 0 to 65535, or a control
  // character anywhere (the text goes into RTSP request lines).
  int ParseStreamAddress(std::string_view text);
  void Clear();

  std::string scheme;
  std::string host;  // a bracketed IPv6 address keeps its brackets
  std::string user;
  std::string password;
  std::string port = "0";  // as written; "0" when the address names none
  std::string path;        // everything after the first '/' behind the host
  ETransportType transportType = ETransportType::None;
  bool explicitTransport = false;  // chosen by an option or by the opener, not taken from the scheme
};

}  // namespace transport
