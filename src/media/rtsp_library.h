#pragma once
// What an RTSP session creates of the RTSP layer for each connection: the transport for the stream's
// type, the client that speaks through it and the session description it parses. A session takes the
// layer's own objects unless it is handed another library.

#include <memory>
#include <string>
#include <string_view>

#include "rtsp/base_transport.h"
#include "rtsp/content_stream_uri.h"

namespace transport {
class BasicUsageEnvironment;
class TransportMediaSession;
class TransportRTSPClient;
}  // namespace transport

namespace tessera::media {

class RtspLibrary {
 public:
  virtual ~RtspLibrary() = default;
  // Nothing for a type that no transport carries.
  virtual std::shared_ptr<transport::BaseTransport> CreateTransport(transport::ETransportType type,
                                                                    transport::TransportSettings settings) = 0;
  virtual std::unique_ptr<transport::TransportRTSPClient> CreateClient(
      transport::BasicUsageEnvironment& environment, std::shared_ptr<transport::BaseTransport> transport,
      int verbosity, const std::string& applicationName) = 0;
  // Nothing when the text is not a session description.
  virtual std::unique_ptr<transport::TransportMediaSession> CreateSession(
      transport::BasicUsageEnvironment& environment, std::shared_ptr<transport::BaseTransport> transport,
      std::string_view sdpText, std::string_view baseUrl) = 0;
};

// The RTSP layer's transports, client and session description.
RtspLibrary& DefaultRtspLibrary();

}  // namespace tessera::media
