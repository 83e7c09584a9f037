#pragma once
// The transports over the host's own sockets: RTSP on one non-blocking TCP connection, with the media
// either interleaved in it (StreamsockTransport) or on UDP port pairs (GroupsockTransport). Both watch
// their sockets through the session's scheduler and never block; an address must be numeric (IPv4 or
// IPv6), since resolving a name would stop the processing thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/liveness.h"
#include "rtsp/base_transport.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/task_scheduler.h"

namespace transport {

// Gives the socket a receive buffer of at least the bytes asked for; a request below what the system gives
// already is not applied, since it would shrink the buffer (and end a TCP buffer's automatic growth) until a
// camera's key picture no longer fits and the camera's sending waits on every read. Answers the size the
// socket has afterwards, 0 when it cannot be read.
int RaiseReceiveBuffer(int socket, int bytes);

class StreamsockTransport : public BaseTransport {
 public:
  static constexpr std::uint16_t kDefaultRtspPort = 554;
  static constexpr std::size_t kReceiveChunkBytes = 64 * 1024;
  // Reads of a full chunk in a row for one readiness; the rest waits for the next pass.
  static constexpr unsigned kReadsPerReady = 4;
  // Requests waiting for a slow connection; a camera that reads nothing for this long is given up.
  static constexpr std::size_t kMaxQueuedSendBytes = 1024 * 1024;

  explicit StreamsockTransport(TransportSettings settings);
  ~StreamsockTransport() override;

  const char* Name() const override { return "StreamsockTransport"; }
  // RTP travels interleaved in the connection, for the plain "rtsp" type as for the TCP type.
  bool IsStreamBased() const override { return true; }
  void ResetTransport() override;

  void OpenConnection() override;
  bool IsOpen() const override { return connected_; }
  bool SendBytes(std::span<const std::uint8_t> bytes) override;

 protected:
  // The local address of the connection (port 0), to bind media sockets on the same side.
  std::optional<sockaddr_storage> LocalAddress() const;
  // The camera's address (port 0); media from any other address is not taken.
  const std::optional<sockaddr_storage>& PeerAddress() const { return peer_; }
  // The least receive buffer size the options ask for ("RBuffSize"), 0 for the system's.
  int ReceiveBufferBytes() const;
  tessera::platform::Liveness liveness_;
  // The session's scheduler, or null once it is gone.
  FdSetTaskScheduler* scheduler() const { return schedulerLifetime_.expired() ? nullptr : scheduler_; }

 private:
  void OnSocket(int conditions);
  void FinishConnect();
  void ReadSome();
  // A read that answered got (0 or less): the end of the connection, or an error in errno.
  void OnReadFailed(ssize_t got);
  void FlushQueue();
  void Fail(int code, EConnectionErrorCode error, const std::string& text);
  void CloseSocket();
  void Watch();

  FdSetTaskScheduler* scheduler_ = nullptr;
  std::weak_ptr<const void> schedulerLifetime_;
  int socket_ = -1;
  bool connecting_ = false;
  bool connected_ = false;
  std::optional<sockaddr_storage> peer_;
  socklen_t peerLength_ = 0;
  std::vector<std::uint8_t> receive_;  // read into only while the thread's shared chunk is busy
  std::vector<std::uint8_t> queued_;  // bytes written before the socket took them
  std::size_t queuedBegin_ = 0;
};

class GroupsockTransport : public StreamsockTransport {
 public:
  static constexpr std::size_t kReorderDepth = 16;
  static constexpr std::size_t kMaxDatagramBytes = 4096;
  static constexpr std::chrono::milliseconds kReorderDelay{150};
  static constexpr unsigned kDatagramsPerRead = 16;
  static constexpr int kPortPairAttempts = 32;

  explicit GroupsockTransport(TransportSettings settings);
  ~GroupsockTransport() override;

  const char* Name() const override { return "GroupsockTransport"; }
  bool IsStreamBased() const override { return false; }
  void ResetTransport() override;

  // Binds an even RTP port and the odd RTCP port above it.
  std::optional<tessera::rtsp::PortPair> OpenMediaPorts(PacketSink& sink) override;
  void SetServerPorts(PacketSink& sink, tessera::rtsp::PortPair server) override;
  void DetachMedia(PacketSink& sink) override;
  bool SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet) override;
  bool SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet) override;

 private:
  struct Link {
    int rtpSocket = -1;
    int rtcpSocket = -1;
    tessera::rtsp::PortPair local;
    std::optional<tessera::rtsp::PortPair> server;
    tessera::rtsp::RtpReorderBuffer reorder{kReorderDepth, kMaxDatagramBytes, kReorderDelay};
    std::vector<std::uint8_t> ordered;  // the packet the reorder buffer handed out
    FdSetTaskScheduler::TaskToken flushTask = 0;  // releases what waits behind a gap when nothing follows
    tessera::platform::Liveness liveness;
  };
  void ReadDatagrams(PacketSink* sink, bool rtcp);
  // Hands on what the reorder buffer releases; answers false when the link went away meanwhile.
  bool DrainOrdered(PacketSink& sink, Link& link);
  void ScheduleFlush(PacketSink& sink, Link& link);
  bool SendDatagram(PacketSink& sink, std::span<const std::uint8_t> packet, bool rtcp);
  void CloseLink(Link& link);

  std::map<PacketSink*, std::unique_ptr<Link>> links_;
  std::vector<std::uint8_t> datagrams_;  // kDatagramsPerRead slots of kMaxDatagramBytes
};

}  // namespace transport
