#pragma once
// The live RTSP stream of a context, as the context drives it. The RTSP session that implements it is
// made by a factory the context is handed; without one the context learns its stream but opens nothing.
// The session runs on the processing loop by itself; the context only opens, closes and collects.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rtsp/content_stream_uri.h"

namespace tessera::context {

class Context;

struct StreamOpenRequest {
  std::string uri;
  std::string user;
  std::string password;
  int port = 0;
  std::string transport;  // "udp", "tcp" or "http"
  bool http10 = false;
  bool embedPort = false;
  bool secure = false;
  bool verifyTls = false;
};

// The transport type a request's transport text stands for.
inline transport::ETransportType OpenedTransportType(const StreamOpenRequest& request) {
  const std::string& name = request.transport;
  return name == "udp"                     ? transport::ETransportType::RtspUdp
         : name == "rtsp" || name == "tcp" ? transport::ETransportType::RtspTcp
         : request.secure                  ? transport::ETransportType::RtspHttps
                                           : transport::ETransportType::RtspHttp;
}

class LiveStream {
 public:
  virtual ~LiveStream() = default;
  virtual void Open(Context& context, const StreamOpenRequest& request) = 0;
  // Stops the frames at once and tears the session down; done runs with the TEARDOWN outcome.
  virtual void Close(std::function<void(int code, const std::string& text)> done) = 0;
  // Collects, in the device's pass, what the session reported since the last one: true when the host
  // must be sent the configuration again. The session marks its device when it has something.
  virtual bool CollectChanges() = 0;
  // Once after the session failed for good (its connection lost or refused, a request refused): why. The
  // context then closes the stream at once rather than waiting for its media watchdog.
  virtual std::optional<std::string> TakeEnd() { return std::nullopt; }
  // The digital-PTZ mode and parameters of the stream.
  virtual void SetMode(const std::string& mode) = 0;
  virtual void SetParams(const std::string& params) = 0;
  virtual const std::string& Mode() const = 0;
  virtual const std::string& Params() const = 0;
  virtual bool MetadataTrackReady() const = 0;
  virtual void SendBackchannelAudio(const void* data, uint32_t length) = 0;
};

// Makes the stream of (device number, input number, stream number).
using LiveStreamFactory = std::function<std::unique_ptr<LiveStream>(uint32_t device, int input, int stream)>;

}  // namespace tessera::context
