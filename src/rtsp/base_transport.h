#pragma once
// How one RTSP session reaches its camera: the connection that carries the RTSP requests and answers, and
// the way RTP and RTCP travel beside them (interleaved in that connection, or on UDP port pairs). The
// session picks a transport by the stream's transport type; the client speaks RTSP through it and the
// media subsessions receive their packets from it. Everything runs on the session's scheduler.

#include <functional>
#include <memory>
#include <string>

#include "rtsp/authenticator.h"
#include "rtsp/content_stream_uri.h"
#include "rtsp/transport_options.h"

namespace transport {

class BasicUsageEnvironment;
class TransportRTSPClient;
class TransportMediaSubsession;

// What a transport reports of its connection: 2 once it is open (requests queued before stay pending
// for the client), 0 while it is not open, 3 when opening failed (the failure itself goes to the error
// callback).
enum class EConnectionStatus : int { NotOpen = 0, Opening = 1, Open = 2, Failed = 3 };
enum class EConnectionErrorCode : int { None = 0, Refused = 1, TimedOut = 2, Closed = 3, Unauthorized = 4, Other = 5 };

using TransportErrorCallback = std::function<void(int code, const std::string& text)>;
using TransportStatusCallback = std::function<void(EConnectionStatus status, EConnectionErrorCode error)>;

struct TransportSettings {
  BasicUsageEnvironment* environment = nullptr;
  ContentStreamUri uri;                                     // the session's own copy
  tessera::rtsp::Authenticator* authenticator = nullptr;  // not owned; the session's
  std::shared_ptr<Options> options;
  TransportErrorCallback onError;
  TransportStatusCallback onStatus;
  bool verifyTls = false;  // for the tunnel over HTTPS
};

class BaseTransport {
 public:
  explicit BaseTransport(TransportSettings settings);
  virtual ~BaseTransport();
  BaseTransport(const BaseTransport&) = delete;
  BaseTransport& operator=(const BaseTransport&) = delete;

  // The transport's own name, used in error texts ("StreamsockTransport", "GroupsockTransport", ...).
  virtual const char* Name() const = 0;
  // RTP and RTCP travel inside the RTSP connection (interleaved TCP and the HTTP tunnels).
  virtual bool IsStreamBased() const = 0;
  // The tunnel sends the keep-alive the session asks for; the others let the client choose.
  virtual bool HonoursKeepAliveMode() const { return false; }
  // Drops the connection and everything queued on it; the next use opens a new one.
  virtual void ResetTransport();

  const TransportSettings& settings() const { return settings_; }

  // The connection contract between a client and its transport (opening, sending request bytes, handing
  // received bytes and packets on) is declared below by the implementation of the transports, so that a
  // further transport (the HTTP tunnel) can fulfil it.

 protected:
  void ReportStatus(EConnectionStatus status, EConnectionErrorCode error) const;
  void ReportError(int code, const std::string& text) const;

  TransportSettings settings_;
};

// RTSP over one TCP connection; the media is interleaved in it or not, as the session's SETUP asks.
class StreamsockTransport;
// RTSP over TCP with the media on UDP port pairs, one pair per subsession.
class GroupsockTransport;

}  // namespace transport
