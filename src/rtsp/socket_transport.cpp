/*
 * Carries RTSP over one non-blocking TCP socket and, in the derived transport, media over a pair
 * of UDP sockets per sink. When the scheduler reports the TCP socket ready, a pending connect is
 * finished first; later events flush queued bytes and hand arrived ones to the connection client.
 * Bytes that a send leaves over wait in a queue, which keeps the writable condition armed. RTP
 * datagrams pass through a reorder buffer on their way to the sink, and a delayed task looks again
 * at those still held. Callbacks may destroy the transport or a link, so the read and drain loops
 * check a liveness handle after them.
 */
#include "rtsp/socket_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/readiness.h"
#include "rtsp/byte_order.h"
#include "rtsp/task_scheduler.h"
#include "rtsp/text_scan.h"
#include "util/thread_read_buffer.h"

namespace transport {
namespace {

using tessera::rtsp::PortPair;

// No name lookup takes place, so the call cannot block on a resolver; a host name gives nothing.
// Brackets around an IPv6 host are removed because inet_pton takes "::1" and not "[::1]".
std::optional<sockaddr_storage> NumericAddress(std::string host, std::uint16_t port, socklen_t& length) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return storage;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return storage;
  }
  return std::nullopt;
}

socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

void SetPort(sockaddr_storage& address, std::uint16_t port) {
  if (address.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
}

std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Ports are left out of the comparison, so a sender may use any source port. Addresses of
// different families are unequal, even an IPv4 address and its IPv6-mapped form.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
}

void CloseQuietly(int& fd) {
  if (fd < 0) return;
  tessera::platform::CloseDescriptor(fd);
  // The -1 makes a second call on the same variable do nothing, which matters because the
  // descriptor number may belong to another file by then.
  fd = -1;
}

}  // namespace

// Raises the buffer and does not lower it. The result is the size in force, or 0 when it cannot be
// read.
int RaiseReceiveBuffer(int socket, int bytes) {
  int current = 0;
  socklen_t size = sizeof current;
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &current, &size) != 0) return 0;
  if (bytes <= current) return current;
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  // The size is read back because the system may grant a different one: Linux caps the request at
  // its limit and doubles it, so 100000 can read back as 200000.
  size = sizeof current;
  return getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &current, &size) == 0 ? current : 0;
}

StreamsockTransport::StreamsockTransport(TransportSettings settings) : BaseTransport(std::move(settings)) {
  if (settings_.environment) {
    scheduler_ = &settings_.environment->taskScheduler();
    schedulerLifetime_ = scheduler_->lifetime();
  }
}

StreamsockTransport::~StreamsockTransport() {
  liveness_.End();
  CloseSocket();
}

// 0 stands for no usable setting, and callers then leave the system's buffer size alone. The bound
// of 64 MiB fits in an int.
int StreamsockTransport::ReceiveBufferBytes() const {
  if (!settings_.options) return 0;
  const auto text = settings_.options->Find("RBuffSize");
  if (!text) return 0;
  const auto value = tessera::rtsp::ParseDecimal(*text, 64u * 1024 * 1024);
  return value ? static_cast<int>(*value) : 0;
}

void StreamsockTransport::ResetTransport() {
  CloseSocket();
  // Bytes left from the old connection must not be sent on the next one, where they would appear
  // as the tail of a broken request.
  queued_.clear();
  queuedBegin_ = 0;
}

void StreamsockTransport::CloseSocket() {
  // The handler is removed while the descriptor is still open. After the close its number can be
  // reused, and the removal could then hit another socket.
  if (socket_ >= 0 && scheduler()) scheduler()->disableBackgroundHandling(socket_);
  CloseQuietly(socket_);
  connecting_ = connected_ = false;
}

// Works out the conditions from the current state, so it has to be called again whenever
// connecting_ changes or the queue fills or empties.
void StreamsockTransport::Watch() {
  if (socket_ < 0 || !scheduler()) return;
  int conditions = FdSetTaskScheduler::kReadable | FdSetTaskScheduler::kException;
  // Writable is watched just while there is something to wait for. An idle connected socket is
  // nearly always writable and would wake the scheduler on every pass.
  if (connecting_ || queuedBegin_ < queued_.size()) conditions |= FdSetTaskScheduler::kWritable;
  // The end of a connect shows up as writable, so there is nothing to read before that.
  if (connecting_) conditions &= ~FdSetTaskScheduler::kReadable;
  scheduler()->setBackgroundHandling(socket_, conditions, [this](int c) { OnSocket(c); });
}

void StreamsockTransport::Fail(int code, EConnectionErrorCode error, const std::string& text) {
  // Read before CloseSocket clears it: a connection that had been open is reported as NotOpen, one
  // that never got there as Failed.
  const bool wasOpen = connected_;
  CloseSocket();
  queued_.clear();
  queuedBegin_ = 0;
  // The status callback may destroy this transport, and the error is then not reported. Socket and
  // queue are cleared beforehand, so the callback finds the transport ready for a new connection.
  const auto alive = liveness_.Watch();
  ReportStatus(wasOpen ? EConnectionStatus::NotOpen : EConnectionStatus::Failed, error);
  if (alive) ReportError(code, text);
}

void StreamsockTransport::OpenConnection() {
  // An existing socket, connecting or connected, makes the call do nothing.
  if (socket_ >= 0 || !scheduler()) return;
  // Stays in use when the URI has no port, an unreadable one or 0.
  std::uint16_t port = kDefaultRtspPort;
  if (const auto number = tessera::rtsp::ParseDecimal(settings_.uri.port, 65535); number && *number != 0)
    port = static_cast<std::uint16_t>(*number);
  socklen_t length = 0;
  auto address = NumericAddress(settings_.uri.host, port, length);
  if (!address) {
    Fail(EINVAL, EConnectionErrorCode::Other, "not a numeric address: \"" + settings_.uri.host + "\"");
    return;
  }
  peer_ = *address;
  // The peer is kept with port 0 because it serves as the host address for UDP; SendDatagram fills
  // in the port of the media stream.
  SetPort(*peer_, 0);
  peerLength_ = length;
  socket_ = ::socket(address->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    Fail(errno, EConnectionErrorCode::Other, std::string("socket: ") + std::strerror(errno));
    return;
  }
  if (ConnectionClient* client = connectionClient()) client->ConnectionStarting();
  // The buffer is raised before connect because TCP settles its window scale during the handshake.
  if (const int bytes = ReceiveBufferBytes(); bytes > 0) RaiseReceiveBuffer(socket_, bytes);
  // A request is written whole; holding its tail for an acknowledgement only delays the answer.
  const int on = 1;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&*address), length) == 0) {
    connecting_ = true;  // reported open from the next pass, like a connection that took a while
  } else if (errno == EINPROGRESS) {
    connecting_ = true;
  } else {
    // errno is saved first, since the calls that follow may change it.
    const int code = errno;
    Fail(code, code == ECONNREFUSED ? EConnectionErrorCode::Refused : EConnectionErrorCode::Other,
         "connect to " + settings_.uri.host + " failed: " + std::strerror(code));
    return;
  }
  // The socket is watched before the report, because the callback may close or destroy the
  // transport; nothing here runs after it.
  Watch();
  ReportStatus(EConnectionStatus::Opening, EConnectionErrorCode::None);
}

void StreamsockTransport::OnSocket(int conditions) {
  const auto alive = liveness_.Watch();
  // While a connect is pending, any event means that it has ended, well or badly. The rest of this
  // method assumes an open connection.
  if (connecting_) {
    FinishConnect();
    return;
  }
  if (conditions & FdSetTaskScheduler::kWritable) FlushQueue();
  // The flush may have failed and closed the socket, or its callbacks may have destroyed the
  // transport, so both are checked again. An exception also leads to a read, which lets recv bring
  // up a pending error.
  if (alive && socket_ >= 0 && (conditions & (FdSetTaskScheduler::kReadable | FdSetTaskScheduler::kException)))
    ReadSome();
}

void StreamsockTransport::FinishConnect() {
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the outcome of a non-blocking connect, with 0 for success. If even that query
  // fails, its own error is used.
  if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    Fail(error, error == ECONNREFUSED ? EConnectionErrorCode::Refused
                : error == ETIMEDOUT  ? EConnectionErrorCode::TimedOut
                                      : EConnectionErrorCode::Other,
         "connect to " + settings_.uri.host + " failed: " + std::strerror(error));
    return;
  }
  connecting_ = false;
  connected_ = true;
  // With connecting_ cleared, this drops the writable condition and starts watching for data.
  Watch();
  ReportStatus(EConnectionStatus::Open, EConnectionErrorCode::None);
}

std::optional<sockaddr_storage> StreamsockTransport::LocalAddress() const {
  if (socket_ < 0) return std::nullopt;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  // The port is cleared so that OpenMediaPorts can bind media sockets to the same local address
  // with ports of their own.
  SetPort(address, 0);
  return address;
}

void StreamsockTransport::ReadSome() {
  // The client keeps only what a read cut off, so a stream holds no read buffer of its own.
  const tessera::util::ThreadReadBuffer<std::uint8_t, kReceiveChunkBytes> buffer(receive_);
  const std::span<std::uint8_t> chunk = buffer.Bytes();
  const auto alive = liveness_.Watch();
  // Remembered to notice after a callback that the socket was closed, which makes the member -1,
  // or replaced by another.
  const int socket = socket_;
  // A key picture is larger than one chunk: what has arrived is taken now, up to a bound, rather than a
  // chunk a pass behind every other connection's.
  for (unsigned read = 0; read < kReadsPerReady; ++read) {
    const ssize_t got = ::recv(socket_, chunk.data(), chunk.size(), 0);
    if (got <= 0) {
      OnReadFailed(got);
      return;
    }
    if (ConnectionClient* client = connectionClient()) {
      // One time covers everything in the chunk and is valid during the callback alone. It is
      // reset afterwards, unless the callback has destroyed the transport and with it the member.
      readTime_ = tessera::platform::SteadyNow();
      client->incomingDataHandler(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
      if (!alive) return;
      readTime_.reset();
    }
    // What was read may have closed the connection, or opened another one.
    if (!alive || socket_ != socket || connecting_ || static_cast<std::size_t>(got) < chunk.size()) return;
  }
}

void StreamsockTransport::OnReadFailed(ssize_t got) {
  // A read of 0 bytes is the orderly end of a TCP stream. errno says nothing in that case, so it
  // is handled apart.
  if (got == 0) {
    Fail(ECONNRESET, EConnectionErrorCode::Closed, "the server closed the connection");
    return;
  }
  // Nothing to read for now, or an interrupted call: the connection stays open and the next
  // readable event tries again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  const int code = errno;
  Fail(code, EConnectionErrorCode::Closed, std::string("receive failed: ") + std::strerror(code));
}

// True means that the bytes were sent or queued, not that they have arrived. False means that none
// were queued: the connection is not open, the queue has no room, or the send failed and closed
// it.
bool StreamsockTransport::SendBytes(std::span<const std::uint8_t> bytes) {
  if (!connected_) return false;
  // The limit counts unsent bytes alone: with 5000 in the buffer, 3000 of them sent, and 500 new
  // ones, 2500 are compared with it.
  if (queued_.size() - queuedBegin_ + bytes.size() > kMaxQueuedSendBytes) return false;
  std::size_t sent = 0;
  // Sending directly is allowed just when nothing waits; otherwise the new bytes would overtake
  // queued ones and corrupt the stream.
  if (queuedBegin_ == queued_.size()) {
    const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const int code = errno;
      Fail(code, EConnectionErrorCode::Closed, std::string("send failed: ") + std::strerror(code));
      return false;
    }
  }
  if (sent < bytes.size()) {
    if (queuedBegin_ == queued_.size()) {
      queued_.clear();
      queuedBegin_ = 0;
    }
    // Keeps the unsent tail: of 1000 bytes with 600 taken, the last 400 are queued. A send that
    // would have blocked leaves sent at 0, so the whole request is queued.
    queued_.insert(queued_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    Watch();
  }
  return true;
}

void StreamsockTransport::FlushQueue() {
  while (queuedBegin_ < queued_.size()) {
    const ssize_t n = ::send(socket_, queued_.data() + queuedBegin_, queued_.size() - queuedBegin_, MSG_NOSIGNAL);
    if (n < 0) {
      // The rest stays queued and the writable condition stays armed, so a later event continues
      // from queuedBegin_.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      const int code = errno;
      Fail(code, EConnectionErrorCode::Closed, std::string("send failed: ") + std::strerror(code));
      return;
    }
    // Moving the start index avoids shifting the remaining bytes after each partial send.
    queuedBegin_ += static_cast<std::size_t>(n);
  }
  queued_.clear();
  queuedBegin_ = 0;
  // The queue is empty now, so this turns the writable condition off.
  Watch();
}

// --- UDP media ---

GroupsockTransport::GroupsockTransport(TransportSettings settings) : StreamsockTransport(std::move(settings)) {}

GroupsockTransport::~GroupsockTransport() {
  // Links are closed here because they belong to this class and are gone by the time the base
  // destructor closes the TCP socket.
  for (auto& [sink, link] : links_) CloseLink(*link);
}

void GroupsockTransport::ResetTransport() {
  for (auto& [sink, link] : links_) CloseLink(*link);
  links_.clear();
  StreamsockTransport::ResetTransport();
}

void GroupsockTransport::CloseLink(Link& link) {
  // The flush task holds a reference to the link, so it is cancelled before the link goes away.
  if (scheduler()) scheduler()->unscheduleDelayedTask(link.flushTask);
  for (int* fd : {&link.rtpSocket, &link.rtcpSocket}) {
    if (*fd >= 0 && scheduler()) scheduler()->disableBackgroundHandling(*fd);
    CloseQuietly(*fd);
  }
}

// Binds an even RTP port and the odd one after it for RTCP, and starts reading from both. Nothing
// is returned when no pair could be bound or there is no scheduler.
std::optional<PortPair> GroupsockTransport::OpenMediaPorts(PacketSink& sink) {
  // A repeated call for the same sink starts afresh, closing the sockets of its earlier link.
  DetachMedia(sink);
  auto local = LocalAddress();
  if (!local) {
    // Without a local TCP address the zeroed structure stands for any interface, in the peer's
    // address family when that is known.
    sockaddr_storage any{};
    any.ss_family = PeerAddress() ? PeerAddress()->ss_family : AF_INET;
    local = any;
  }
  auto bindOne = [&](std::uint16_t port) -> int {
    const int fd = ::socket(local->ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage address = *local;
    SetPort(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), LengthOf(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  auto link = std::make_unique<Link>();
  for (int attempt = 0; attempt < kPortPairAttempts && link->rtcpSocket < 0; ++attempt) {
    // Let the system pick a port, then take the even one of its pair.
    int probe = bindOne(0);
    if (probe < 0) break;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length);
    std::uint16_t port = PortOf(bound);
    // An odd port is given up for the next one: 50001 leads to the pair 50002 and 50003, while
    // 50000 is kept and paired with 50001. 65535 has no successor, so another attempt is made.
    if (port % 2 != 0) {
      ::close(probe);
      if (port == 65535) continue;
      port = static_cast<std::uint16_t>(port + 1);
      probe = bindOne(port);
      if (probe < 0) continue;
    }
    // port is even here, so it is at most 65534 and adding 1 cannot overflow.
    const int rtcp = bindOne(static_cast<std::uint16_t>(port + 1));
    if (rtcp < 0) {
      ::close(probe);
      continue;
    }
    link->rtpSocket = probe;
    link->rtcpSocket = rtcp;
    link->local = PortPair{port, static_cast<std::uint16_t>(port + 1)};
  }
  if (link->rtcpSocket < 0 || !scheduler()) {
    CloseLink(*link);
    if (settings_.environment) settings_.environment->setResultMsg("no UDP port pair could be bound");
    return std::nullopt;
  }
  // The larger buffer goes to the RTP socket, which carries the media; the RTCP socket keeps the
  // system's size.
  if (const int bytes = ReceiveBufferBytes(); bytes > 0) RaiseReceiveBuffer(link->rtpSocket, bytes);
  // The handlers capture the sink's address as a key and look the link up on each event, so they
  // do not hold on to a link that may be replaced.
  PacketSink* key = &sink;
  scheduler()->setBackgroundHandling(link->rtpSocket, FdSetTaskScheduler::kReadable,
                                     [this, key](int) { ReadDatagrams(key, false); });
  scheduler()->setBackgroundHandling(link->rtcpSocket, FdSetTaskScheduler::kReadable,
                                  [this, key](int) { ReadDatagrams(key, true); });
  const PortPair ports = link->local;
  links_[key] = std::move(link);
  return ports;
}

void GroupsockTransport::SetServerPorts(PacketSink& sink, PortPair server) {
  const auto it = links_.find(&sink);
  // Until this is called for a link, SendDatagram refuses to send on it.
  if (it != links_.end()) it->second->server = server;
}

void GroupsockTransport::DetachMedia(PacketSink& sink) {
  StreamsockTransport::DetachMedia(sink);
  const auto it = links_.find(&sink);
  if (it == links_.end()) return;
  CloseLink(*it->second);
  // Erasing destroys the link together with its liveness, which is how a read or drain loop
  // further up the stack learns to stop.
  links_.erase(it);
}

bool GroupsockTransport::SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  return SendDatagram(sink, packet, true);
}

bool GroupsockTransport::SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  return SendDatagram(sink, packet, false);
}

bool GroupsockTransport::SendDatagram(PacketSink& sink, std::span<const std::uint8_t> packet, bool rtcp) {
  const auto it = links_.find(&sink);
  // A subsession that was set up interleaved after all.
  if (it == links_.end()) return rtcp ? BaseTransport::SendRtcp(sink, packet) : BaseTransport::SendRtp(sink, packet);
  // There is no destination before the server's ports and the peer address are known, so the
  // packet is refused, not queued.
  if (!it->second->server || !PeerAddress()) return false;
  sockaddr_storage to = *PeerAddress();
  SetPort(to, rtcp ? it->second->server->rtcp : it->second->server->rtp);
  // Success means that the system took the whole datagram; delivery is not confirmed.
  return ::sendto(rtcp ? it->second->rtcpSocket : it->second->rtpSocket, packet.data(), packet.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), LengthOf(to)) == static_cast<ssize_t>(packet.size());
}

void GroupsockTransport::ReadDatagrams(PacketSink* sink, bool rtcp) {
  const auto found = links_.find(sink);
  if (found == links_.end()) return;
  Link& link = *found->second;
  const int fd = rtcp ? link.rtcpSocket : link.rtpSocket;

  // One call takes what is queued, up to kDatagramsPerRead datagrams.
  datagrams_.resize(kDatagramsPerRead * kMaxDatagramBytes);
  mmsghdr messages[kDatagramsPerRead]{};
  iovec vectors[kDatagramsPerRead]{};
  sockaddr_storage senders[kDatagramsPerRead]{};
  for (unsigned i = 0; i < kDatagramsPerRead; ++i) {
    // Each message gets its own slot in the shared buffer, with slot i starting at i *
    // kMaxDatagramBytes.
    vectors[i] = {datagrams_.data() + i * kMaxDatagramBytes, kMaxDatagramBytes};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof senders[i];
  }
  const int count = ::recvmmsg(fd, messages, kDatagramsPerRead, MSG_DONTWAIT, nullptr);
  // Errors are ignored along with an empty read: a UDP socket stays usable, and the next event
  // reads again.
  if (count <= 0) return;

  // A sink's callback may detach it, which destroys its link, or destroy the whole transport.
  const auto alive = link.liveness.Watch();
  for (int i = 0; i < count && alive; ++i) {
    // Only the camera's own datagrams are media; anything else that reaches the port is ignored.
    if (!PeerAddress() || !SameHost(senders[i], *PeerAddress())) continue;
    // A datagram larger than its slot arrives cut off, so it is dropped and not passed on as a
    // complete packet.
    if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
    const std::span<const std::uint8_t> datagram(datagrams_.data() + i * kMaxDatagramBytes, messages[i].msg_len);
    if (rtcp) {
      sink->OnRtcpPacket(datagram);
      continue;
    }
    // The sequence number sits in bytes 2 and 3 of the RTP header, so shorter datagrams must be
    // dropped before it is read.
    if (datagram.size() < tessera::rtsp::kRtpHeaderBytes) continue;
    link.reorder.Push(tessera::rtsp::ReadU16(datagram.subspan(2)), datagram);
    // A false result means that the link is gone and perhaps the transport too, so nothing may be
    // touched after it.
    if (!DrainOrdered(*sink, link)) return;
  }
  if (alive) ScheduleFlush(*sink, link);
}

// Hands over the packets that the reorder buffer releases, in its order. Returns false when a
// callback has destroyed the link, which the caller must then leave alone.
bool GroupsockTransport::DrainOrdered(PacketSink& sink, Link& link) {
  const auto alive = link.liveness.Watch();
  std::uint16_t sequence = 0;
  while (link.reorder.Pop(link.ordered, sequence)) {
    sink.OnRtpPacket(link.ordered);
    if (!alive) return false;
  }
  return true;
}

void GroupsockTransport::ScheduleFlush(PacketSink& sink, Link& link) {
  // Needs no timer when nothing is held, and keeps to one pending flush per link; a nonzero token
  // means one is on its way.
  if (!scheduler() || link.reorder.Held() == 0 || link.flushTask != 0) return;
  const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(kReorderDelay).count();
  // The handle comes from the link and not from the transport, because detaching a sink destroys
  // the link while the transport lives on.
  link.flushTask = scheduler()->scheduleDelayedTask(delay, [this, &sink, &link, alive = link.liveness.Watch()] {
    if (!alive) return;
    // Cleared first, since ScheduleFlush below would otherwise take the finished task for a
    // pending one and leave the held packets without a timer.
    link.flushTask = 0;
    if (DrainOrdered(sink, link)) ScheduleFlush(sink, link);
  });
}

}  // namespace transport
