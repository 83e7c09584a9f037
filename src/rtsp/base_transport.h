#pragma once
// How one RTSP session reaches its camera: the connection that carries the RTSP requests and answers, and
// the way RTP and RTCP travel beside them (interleaved in that connection, or on UDP port pairs). The
// session picks a transport by the stream's transport type; the client speaks RTSP through it and the
// media subsessions receive their packets from it. Everything runs on the session's scheduler.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "rtsp/authenticator.h"
#include "rtsp/content_stream_uri.h"
#include "rtsp/rtsp_headers.h"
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
  bool verifyTls = false;       // for the tunnel over HTTPS
  std::uint16_t tunnelPort = 0;  // the HTTP(S) port of a tunnelled stream, 0 for the address's own
};

// The receiving end of one subsession: the transport hands it each RTP and RTCP packet of its channel
// pair or port pair. The packet is valid only during the call.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void OnRtpPacket(std::span<const std::uint8_t> packet) = 0;
  virtual void OnRtcpPacket(std::span<const std::uint8_t> packet) = 0;
};

// The client side of a connection: what arrives on it goes here. The bytes are the connection's own
// stream (RTSP answers with "$" frames between them), so a transport that carries that stream over some
// other channel (the HTTP tunnel) hands its bytes here as they come. The bytes are the caller's: a client
// keeps what it needs of them.
class ConnectionClient {
 public:
  virtual ~ConnectionClient() = default;
  virtual void incomingDataHandler(std::span<const std::uint8_t> bytes) = 0;
  // A new connection begins: what is kept of an earlier one belongs to nothing that arrives on it.
  virtual void ConnectionStarting() {}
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

  // The connection contract. The client attaches itself, asks for the connection to be opened (without
  // waiting: status 2 tells when it is open, status 3 and the error callback when it failed), and writes
  // its requests once it is open. Bytes that cannot be written at once are queued in order.
  void SetConnectionClient(ConnectionClient* client) { client_ = client; }
  virtual void OpenConnection() = 0;
  virtual bool IsOpen() const = 0;
  // False when the connection is not open or its queue is full; nothing is then written.
  virtual bool SendBytes(std::span<const std::uint8_t> bytes) = 0;

  // The media side. A stream-based transport carries a subsession on an interleaved channel pair; the
  // others open a UDP port pair for it and learn the server's pair from the SETUP answer.
  virtual std::optional<tessera::rtsp::PortPair> OpenMediaPorts(PacketSink& sink);
  virtual void SetServerPorts(PacketSink& sink, tessera::rtsp::PortPair server);
  void AttachChannels(PacketSink& sink, tessera::rtsp::ChannelPair channels);
  // Forgets the sink (its channels and ports); it receives nothing more.
  virtual void DetachMedia(PacketSink& sink);
  // An RTCP packet from the sink's subsession to the server: on its interleaved channel, or to the
  // server's RTCP port.
  virtual bool SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet);
  // An RTP packet the subsession sends (the audio back-channel): on its RTP channel, or to the server's
  // RTP port.
  virtual bool SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet);
  // An interleaved packet that arrived on the connection (or that a tunnel received otherwise); dropped
  // when no sink holds the channel.
  void DeliverInterleaved(std::uint8_t channel, std::span<const std::uint8_t> packet);
  // When the bytes being handed on were read, for the reception statistics: one clock reading serves every
  // packet of a read. Empty outside a hand-over from a read, when the receiver reads the clock itself.
  const std::optional<tessera::platform::SteadyTime>& ReadTime() const { return readTime_; }

 protected:
  void ReportStatus(EConnectionStatus status, EConnectionErrorCode error) const;
  void ReportError(int code, const std::string& text) const;
  ConnectionClient* connectionClient() const { return client_; }

  TransportSettings settings_;
  // Set by a transport around its hand-over of what one read brought.
  std::optional<tessera::platform::SteadyTime> readTime_;

 private:
  bool SendFramed(PacketSink& sink, std::span<const std::uint8_t> packet, bool rtcp);

  struct Channel {
    PacketSink* sink = nullptr;
    bool rtcp = false;
  };
  std::map<std::uint8_t, Channel> channels_;
  std::map<PacketSink*, tessera::rtsp::ChannelPair> channelOf_;
  // The channel of the last packet delivered and where it went, so that the packets of one channel in a
  // row (a picture's) find their sink without the map; forgotten whenever the channels change.
  int lastChannel_ = -1;
  Channel lastSink_;
  ConnectionClient* client_ = nullptr;
  std::vector<std::uint8_t> frame_;  // kept between sends
};

// RTSP over one TCP connection with the media interleaved in it, and RTSP over TCP with the media on UDP
// port pairs; both are defined in "rtsp/socket_transport.h".
class StreamsockTransport;
class GroupsockTransport;

}  // namespace transport
