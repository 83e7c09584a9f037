#pragma once
// A camera's HTTP tunnel side on loopback, polled by the test between passes of its loop: it accepts
// connections, reads each request head, answers a GET as the test scripts (a status line, headers,
// then body pieces it sends when told) and collects the Base64 body of every POST. Nothing blocks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessera::testing {

class TunnelServer {
 public:
  struct Request {
    int connection = 0;
    std::string head;  // request line and headers, up to the empty line
    std::string body;  // what arrived after the head so far
    std::string method() const { return head.substr(0, head.find(' ')); }
    // The value of the first header of that name (exact case), empty when there is none.
    std::string Header(const std::string& name) const {
      const std::string key = "\r\n" + name + ": ";
      const auto at = head.find(key);
      if (at == std::string::npos) return {};
      const auto begin = at + key.size();
      return head.substr(begin, head.find("\r\n", begin) - begin);
    }
  };
  // The answer head for a GET (status line, headers, empty line); empty sends nothing yet.
  using GetAnswer = std::function<std::string(const Request&, int getNumber)>;

  TunnelServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listen_, 8);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TunnelServer() {
    for (auto& c : connections_)
      if (c->fd >= 0) close(c->fd);
    close(listen_);
  }
  TunnelServer(const TunnelServer&) = delete;
  TunnelServer& operator=(const TunnelServer&) = delete;

  std::uint16_t Port() const { return port_; }
  void SetGetAnswer(GetAnswer answer) { answer_ = std::move(answer); }
  // Closes a POST connection once its body holds this many bytes, as a camera that honours the POST's
  // Content-Length does; what came beyond them is not kept (0: never). With polls, the connection goes
  // on taking bytes, unread, for that many more polls before it closes, as a camera's that ends the
  // POST a moment after its last read.
  void EndPostsAfter(std::size_t bytes, int polls = 0) {
    endPostAfter_ = bytes;
    endPostPolls_ = polls;
  }
  // The answer head for a POST (1 for the first), sent as soon as its head arrived; the connection
  // closes after it. Empty: the POST is never answered.
  using PostAnswer = std::function<std::string(const Request&, int postNumber)>;
  void SetPostAnswer(PostAnswer answer) { postAnswer_ = std::move(answer); }

  void Poll() {
    for (;;) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
      if (fd < 0) break;
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->request.connection = static_cast<int>(connections_.size()) + 1;
      connections_.push_back(std::move(connection));
    }
    for (auto& c : connections_) Serve(*c);
  }

  // Sends bytes on the answered GET of that number (1 for the first).
  void SendOnGet(const std::string& bytes, int getNumber = 1) {
    for (auto& c : connections_)
      if (c->getNumber == getNumber && c->fd >= 0) c->out += bytes;
    Poll();
  }

  // Ends the answered GET of that number, as a camera that closes the tunnel does.
  void EndGet(int getNumber = 1) {
    for (auto& c : connections_)
      if (c->getNumber == getNumber && c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
      }
  }

  // Whether the connection of the answered GET of that number is still open (neither side closed it).
  bool GetOpen(int getNumber = 1) const {
    for (const auto& c : connections_)
      if (c->getNumber == getNumber) return c->fd >= 0;
    return false;
  }

  std::vector<Request> Requests() const {
    std::vector<Request> all;
    for (const auto& c : connections_)
      if (c->headDone) all.push_back(c->request);
    return all;
  }
  std::vector<Request> Posts() const {
    std::vector<Request> posts;
    for (const auto& r : Requests())
      if (r.method() == "POST") posts.push_back(r);
    return posts;
  }
  std::size_t PendingOutput() const {
    std::size_t n = 0;
    for (const auto& c : connections_) n += c->fd >= 0 ? c->out.size() : 0;
    return n;
  }

 private:
  struct Connection {
    int fd = -1;
    std::string in;
    std::string out;
    bool headDone = false;
    int getNumber = 0;
    int postNumber = 0;
    bool answered = false;
    bool closeAfterOutput = false;
    bool bodyEnded = false;  // the POST's body has reached the length the camera takes
    int pollsToEnd = 0;
    Request request;
  };

  void Serve(Connection& c) {
    if (c.fd < 0) return;
    char buffer[65536];
    for (;;) {
      const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.in.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) {
        close(c.fd);
        c.fd = -1;
        return;
      }
      break;
    }
    if (!c.headDone) {
      const auto end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      c.request.head = c.in.substr(0, end + 2);
      c.in.erase(0, end + 4);
      c.headDone = true;
      if (c.request.method() == "GET") c.getNumber = ++gets_;
      if (c.request.method() == "POST") c.postNumber = ++posts_;
    }
    if (c.request.method() == "POST") {
      if (c.bodyEnded) {
        c.in.clear();
        if (--c.pollsToEnd <= 0) {
          close(c.fd);
          c.fd = -1;
        }
        return;
      }
      c.request.body += c.in;
      c.in.clear();
      if (const std::string head = postAnswer_ ? postAnswer_(c.request, c.postNumber) : ""; !head.empty()) {
        send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
        close(c.fd);
        c.fd = -1;
        return;
      }
      if (endPostAfter_ != 0 && c.request.body.size() >= endPostAfter_) {
        c.request.body.resize(endPostAfter_);
        c.bodyEnded = true;
        c.pollsToEnd = endPostPolls_;
        if (c.pollsToEnd > 0) return;
        close(c.fd);
        c.fd = -1;
        return;
      }
    } else if (!c.answered && answer_) {
      c.in.clear();
      const std::string head = answer_(c.request, c.getNumber);
      if (!head.empty()) {
        c.out += head;
        c.answered = true;
        // A challenge ends its connection: the GET's body has no length that would end the answer.
        if (head.find(" 401 ") != std::string::npos) c.closeAfterOutput = true;
      }
    }
    while (!c.out.empty()) {
      const ssize_t sent = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      c.out.erase(0, static_cast<std::size_t>(sent));
    }
    if (c.out.empty() && c.closeAfterOutput) {
      close(c.fd);
      c.fd = -1;
    }
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  GetAnswer answer_;
  std::size_t endPostAfter_ = 0;
  int endPostPolls_ = 0;
  PostAnswer postAnswer_;
  int gets_ = 0;
  int posts_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace tessera::testing
