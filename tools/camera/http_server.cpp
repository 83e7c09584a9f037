/*
 * Serves all sockets from one thread: Run waits on epoll, Accept takes connections, OnReadable
 * gathers bytes, and ProcessInput parses them, calls the handler and sends the reply or puts it in
 * held_. After each batch of events ReleaseDueReplies sends the held replies that are due or ready
 * and lets their connections go on. Flush writes what the socket takes and leaves the rest to
 * EPOLLOUT. Connections and held replies belong to the loop thread and need no lock; listeners_ is
 * shared with Listen and has one. A send can destroy its connection, so code that goes on
 * afterwards looks the descriptor up first.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessera::camera {
namespace {

constexpr int kMaxEvents = 256;
constexpr std::size_t kReadChunk = 64 * 1024;
// A moved test clock is noticed within this time even without Wake.
constexpr int kHeldReplyPollMs = 10;
// Bytes beyond one whole request that a connection may buffer before it is refused.
constexpr std::size_t kMaxBuffered = kMaxHeaderBytes + kMaxBodyBytes + 4096;

constexpr uint64_t kTagWake = 0;
constexpr uint64_t kTagListener = 1;
constexpr uint64_t kTagConnection = 2;

// Packs the kind above the descriptor so that Run can tell events apart without a lookup:
// connection descriptor 9 becomes 0x200000009. The cast to 32 bits keeps a sign from spreading
// into the kind.
uint64_t Tag(uint64_t kind, int fd) { return kind << 32 | static_cast<uint32_t>(fd); }

std::system_error SystemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

struct HttpServer::Connection {
  int fd = -1;
  int listener = 0;
  uint64_t id = 0;
  std::string in;
  std::string out;
  bool awaitingReply = false;  // a held answer is pending; further requests wait
  bool continueSent = false;
  bool closeAfterWrite = false;
  bool wantsWrite = false;
};

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw SystemError("epoll_create1");
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    close(epoll_);
    throw SystemError("eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = Tag(kTagWake, wake_);
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  // Started last, because Run uses epoll_ and wake_ at once.
  thread_ = std::thread([this] { Run(); });
}

HttpServer::~HttpServer() {
  // The loop must be over before the descriptors are closed, since it works on them and on
  // connections_ without a lock.
  Stop();
  for (const auto& [fd, connection] : connections_) close(fd);
  for (const auto& [fd, listener] : listeners_) close(fd);
  close(wake_);
  close(epoll_);
}

void HttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  // With nothing held, epoll_wait has no time limit, so the flag alone would not be noticed.
  Wake();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
}

uint16_t HttpServer::Listen(int listener, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SystemError("socket");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    // The error is taken before close, which could overwrite errno.
    const auto error = SystemError("bind");
    close(fd);
    throw error;
  }
  socklen_t length = sizeof address;
  // Reads the address back, because with port 0 the system picks the port.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  {
    std::lock_guard lock(listenersMutex_);
    // Entered before epoll knows the socket: the loop looks the listener up with at(), which
    // throws for a descriptor it doesn't find.
    listeners_[fd] = listener;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = Tag(kTagListener, fd);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    const auto error = SystemError("epoll_ctl");
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(fd);
    close(fd);
    throw error;
  }
  return ntohs(address.sin_port);
}

// With nothing held, -1 waits without limit. Otherwise the wait is cut to kHeldReplyPollMs: 250 ms
// left gives 10, 4 ms gives 4, and a due time that has passed or is less than 1 ms away gives 0.
int HttpServer::WaitMilliseconds() const {
  if (held_.empty()) return -1;
  const auto left = held_.begin()->first - platform::SteadyNow();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  if (ms <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(ms, kHeldReplyPollMs));
}

void HttpServer::Run() {
  epoll_event events[kMaxEvents];
  while (!stopping_) {
    const int count = epoll_wait(epoll_, events, kMaxEvents, WaitMilliseconds());
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      const uint64_t kind = events[i].data.u64 >> 32;
      const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
      if (kind == kTagWake) {
        uint64_t value;
        [[maybe_unused]] const auto got = read(wake_, &value, sizeof value);
      } else if (kind == kTagListener) {
        int listener;
        {
          std::lock_guard lock(listenersMutex_);
          listener = listeners_.at(fd);
        }
        Accept(listener, fd);
      } else {
        const auto found = connections_.find(fd);
        if (found == connections_.end()) continue;
        Connection& connection = *found->second;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          Close(fd);
          continue;
        }
        if (events[i].events & EPOLLOUT) Flush(connection);
        // Flush may have closed and destroyed the connection, so the map is asked before the
        // reference is used again.
        if (connections_.count(fd) && (events[i].events & EPOLLIN)) OnReadable(connection);
      }
    }
    ReleaseDueReplies();
  }
}

void HttpServer::Accept(int listener, int listenFd) {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a failure that leaves the listener as it was
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->listener = listener;
    connection->id = nextConnection_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = Tag(kTagConnection, fd);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      close(fd);
      continue;
    }
    connections_[fd] = std::move(connection);
  }
}

void HttpServer::OnReadable(Connection& connection) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t got = read(connection.fd, buffer, sizeof buffer);
    if (got > 0) {
      connection.in.append(buffer, static_cast<std::size_t>(got));
      // Keeps a fast sender from holding the loop here. The rest stays in the socket, and as epoll
      // is level-triggered it is reported again.
      if (connection.in.size() > kMaxBuffered) break;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      Close(connection.fd);
      return;
    }
    if (errno == EAGAIN) break;
  }
  ProcessInput(connection);
}

void HttpServer::ProcessInput(Connection& connection) {
  const int fd = connection.fd;  // the connection object is gone once a send closed it
  while (!connection.awaitingReply && !connection.closeAfterWrite && !connection.in.empty()) {
    HttpParseResult parsed = ParseHttpRequest(connection.in);
    switch (parsed.status) {
      case HttpParseStatus::kIncomplete:
        // continueSent keeps the interim answer to one per request, as each further part of the
        // body can bring the parser back here.
        if (parsed.expectsContinue && !connection.continueSent) {
          connection.continueSent = true;
          Send(connection, "HTTP/1.1 100 Continue\r\n\r\n", false);
        }
        return;
      case HttpParseStatus::kBadRequest:
        Send(connection, BuildHttpResponse(400, "", "", {}, true), true);
        return;
      case HttpParseStatus::kTooLarge:
        Send(connection, BuildHttpResponse(413, "", "", {}, true), true);
        return;
      case HttpParseStatus::kNoLength:
        Send(connection, BuildHttpResponse(411, "", "", {}, true), true);
        return;
      case HttpParseStatus::kComplete:
        break;
    }
    connection.in.erase(0, parsed.consumed);
    connection.continueSent = false;
    Reply reply = handler_(connection.listener, connection.id, parsed.request);
    if (reply.delayMs > 0 || reply.ready) {
      // Stops parsing until ReleaseDueReplies clears it, so that answers leave in the order of the
      // requests even when a client sends several at once.
      connection.awaitingReply = true;
      const auto due = platform::SteadyNow() + std::chrono::milliseconds(reply.delayMs);
      held_.emplace(due, HeldReply{connection.fd, connection.id, std::move(reply)});
      return;
    }
    Send(connection, std::move(reply.bytes), reply.close);
    if (!connections_.count(fd)) return;
  }
}

void HttpServer::ReleaseDueReplies() {
  const auto now = platform::SteadyNow();
  for (;;) {
    // The earliest due reply, else the first whose wait is over.
    auto it = held_.begin();
    // held_ is sorted by due time, so if the first isn't due none is, and only then is `ready`
    // asked. The search starts over after each release, because ProcessInput can add held replies.
    if (it != held_.end() && it->first > now) {
      while (it != held_.end() && !(it->second.reply.ready && it->second.reply.ready())) ++it;
    }
    if (it == held_.end()) break;
    HeldReply held = std::move(it->second);
    held_.erase(it);
    if (held.reply.render) held.reply.bytes = held.reply.render();
    const auto found = connections_.find(held.fd);
    // The connection may have gone, and its descriptor been reused by a newer one.
    if (found == connections_.end() || found->second->id != held.connection) continue;
    Connection& connection = *found->second;
    connection.awaitingReply = false;
    Send(connection, std::move(held.reply.bytes), held.reply.close);
    // Requests already buffered raise no new read event, so they are taken up here.
    if (connections_.count(held.fd)) ProcessInput(connection);
  }
}

void HttpServer::Send(Connection& connection, std::string bytes, bool close) {
  connection.out += bytes;
  connection.closeAfterWrite = connection.closeAfterWrite || close;
  Flush(connection);
}

void HttpServer::Flush(Connection& connection) {
  while (!connection.out.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      connection.out.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
    Close(connection.fd);
    return;
  }
  if (connection.out.empty() && connection.closeAfterWrite) {
    Close(connection.fd);
    return;
  }
  const bool wantsWrite = !connection.out.empty();
  // EPOLLOUT is asked for only while bytes are left over: an idle socket can nearly always be
  // written, so the level-triggered loop would spin on it.
  if (wantsWrite != connection.wantsWrite) {
    connection.wantsWrite = wantsWrite;
    epoll_event event{};
    event.events = EPOLLIN | (wantsWrite ? EPOLLOUT : 0u);
    event.data.u64 = Tag(kTagConnection, connection.fd);
    epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
  }
}

// Destroys the Connection, so references to it are dead afterwards. A held reply stays in held_
// and is dropped when ReleaseDueReplies reaches it and finds no connection with its id.
void HttpServer::Close(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  connections_.erase(fd);
}

}  // namespace tessera::camera
