#include "net/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "platform/readiness.h"

namespace tessera::testing {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kReadChunk = 65536;
constexpr const char* kRealm = "tessera-test";
constexpr const char* kNonce = "4f1c0a9e7b3d2c5a";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// key="value", key=value, ... as in a Digest authorization header.
std::map<std::string, std::string> ParseAuthParams(std::string_view text) {
  std::map<std::string, std::string> params;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    const auto equals = text.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string key = Trimmed(text.substr(at, equals - at));
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      const auto close = text.find('"', at + 1);
      if (close == std::string_view::npos) break;
      value = std::string(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      const auto comma = text.find(',', at);
      value = Trimmed(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      at = comma == std::string_view::npos ? text.size() : comma;
    }
    params[key] = value;
  }
  return params;
}

}  // namespace

std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

struct TestHttpServer::Connection {
  struct Scheduled {
    SteadyTime due;
    std::string bytes;
    bool close = false;
    bool drop = false;
  };
  int fd = -1;
  int id = 0;
  std::string in;
  std::string out;
  std::deque<Scheduled> scheduled;
  SteadyTime lastDue{};
  bool closeWhenFlushed = false;
  bool dead = false;
  // The head of a request whose body is still arriving.
  std::optional<RecordedRequest> head;
  bool chunked = false;
  std::size_t remaining = 0;
};

TestHttpServer::TestHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  const int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("bind or listen failed");
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

TestHttpServer::~TestHttpServer() {
  for (auto& [fd, connection] : connections_) tessera::platform::CloseDescriptor(fd);
  if (listener_ >= 0) tessera::platform::CloseDescriptor(listener_);
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::RequireBasic(std::string user, std::string password) {
  auth_ = Auth::Basic;
  user_ = std::move(user);
  password_ = std::move(password);
}

void TestHttpServer::RequireDigest(std::string user, std::string password) {
  auth_ = Auth::Digest;
  user_ = std::move(user);
  password_ = std::move(password);
}

std::size_t TestHttpServer::PartialBodyBytes() const {
  std::size_t bytes = 0;
  for (const auto& [fd, connection] : connections_) {
    if (!connection->head) continue;
    bytes += connection->head->body.size();
    if (!connection->chunked) bytes += connection->in.size();
  }
  return bytes;
}

int TestHttpServer::FillSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& /*error*/) {
  int highest = listener_;
  read.Set(listener_);
  for (const auto& [fd, connection] : connections_) {
    read.Set(fd);
    if (!connection->out.empty()) write.Set(fd);
    highest = std::max(highest, fd);
  }
  return highest;
}

void TestHttpServer::Process(const DescriptorSet& read, const DescriptorSet& /*write*/,
                             const DescriptorSet& /*error*/) {
  if (read.IsSet(listener_)) Accept();
  const SteadyTime now = tessera::platform::SteadyNow();
  std::vector<int> fds;
  for (const auto& entry : connections_) fds.push_back(entry.first);
  for (int fd : fds) {
    Connection& connection = *connections_.at(fd);
    if (read.IsSet(fd)) Read(connection);
    if (!connection.dead) ParseRequests(connection);
    if (!connection.dead) Flush(connection, now);
    if (connection.dead) Close(fd);
  }
}

void TestHttpServer::Accept() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->id = ++accepted_;
    connections_[fd] = std::move(connection);
  }
}

void TestHttpServer::Read(Connection& connection) {
  char buffer[kReadChunk];
  while (true) {
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.in.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) connection.dead = true;
    return;
  }
}

void TestHttpServer::ParseRequests(Connection& connection) {
  while (true) {
    if (!connection.head) {
      const auto end = connection.in.find(kHeadEnd);
      if (end == std::string::npos) return;
      RecordedRequest request;
      request.connection = connection.id;
      request.time = tessera::platform::SteadyNow();
      std::string_view head(connection.in.data(), end);
      const auto firstEnd = head.find(kLineEnd);
      const std::string_view first = head.substr(0, firstEnd);
      const auto space1 = first.find(' ');
      const auto space2 = first.rfind(' ');
      request.method = std::string(first.substr(0, space1));
      request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
      request.version = std::string(first.substr(space2 + 1));
      std::size_t at = firstEnd == std::string_view::npos ? head.size() : firstEnd + kLineEnd.size();
      while (at < head.size()) {
        auto lineEnd = head.find(kLineEnd, at);
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        const std::string_view line = head.substr(at, lineEnd - at);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
          request.headers.emplace_back(std::string(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
        at = lineEnd + kLineEnd.size();
      }
      connection.in.erase(0, end + kHeadEnd.size());
      const auto encoding = request.Header("Transfer-Encoding");
      connection.chunked = encoding && EqualsNoCase(*encoding, "chunked");
      const auto length = request.Header("Content-Length");
      connection.remaining = length ? std::stoul(*length) : 0;
      const auto expect = request.Header("Expect");
      if (expect && EqualsNoCase(*expect, "100-continue")) connection.out += "HTTP/1.1 100 Continue\r\n\r\n";
      connection.head = std::move(request);
    }

    RecordedRequest& request = *connection.head;
    if (connection.chunked) {
      while (true) {
        const auto sizeEnd = connection.in.find(kLineEnd);
        if (sizeEnd == std::string::npos) return;
        const std::size_t size = std::stoul(connection.in.substr(0, sizeEnd), nullptr, 16);
        if (size == 0) {
          if (connection.in.size() < sizeEnd + 2 * kLineEnd.size()) return;
          connection.in.erase(0, sizeEnd + 2 * kLineEnd.size());
          break;
        }
        if (connection.in.size() < sizeEnd + kLineEnd.size() + size + kLineEnd.size()) return;
        request.body.append(connection.in, sizeEnd + kLineEnd.size(), size);
        connection.in.erase(0, sizeEnd + kLineEnd.size() + size + kLineEnd.size());
      }
    } else {
      if (connection.in.size() < connection.remaining) return;
      request.body.append(connection.in, 0, connection.remaining);
      connection.in.erase(0, connection.remaining);
    }
    RecordedRequest complete = std::move(request);
    connection.head.reset();
    requests_.push_back(complete);
    Answer(connection, complete);
  }
}

bool TestHttpServer::Authorized(const RecordedRequest& request) const {
  const auto header = request.Header("Authorization");
  if (!header) return false;
  if (auth_ == Auth::Basic) return *header == "Basic " + Base64(user_ + ":" + password_);
  constexpr std::string_view kDigest = "Digest ";
  if (header->compare(0, kDigest.size(), kDigest) != 0) return false;
  auto params = ParseAuthParams(std::string_view(*header).substr(kDigest.size()));
  if (params["username"] != user_ || params["realm"] != kRealm || params["nonce"] != kNonce) return false;
  const std::string ha1 = Md5Hex(user_ + ":" + kRealm + ":" + password_);
  const std::string ha2 = Md5Hex(request.method + ":" + params["uri"]);
  const std::string expected =
      Md5Hex(ha1 + ":" + kNonce + ":" + params["nc"] + ":" + params["cnonce"] + ":" + params["qop"] + ":" + ha2);
  return params["qop"] == "auth" && params["response"] == expected;
}

ServerResponse TestHttpServer::Challenge() const {
  ServerResponse response;
  response.status = 401;
  response.reason = "Unauthorized";
  response.body = "denied";
  if (auth_ == Auth::Basic) {
    response.headers.emplace_back("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
  } else {
    response.headers.emplace_back("WWW-Authenticate", std::string("Digest realm=\"") + kRealm +
                                                          "\", qop=\"auth\", nonce=\"" + kNonce +
                                                          "\", algorithm=MD5");
  }
  return response;
}

void TestHttpServer::Answer(Connection& connection, const RecordedRequest& request) {
  ServerResponse response;
  if (auth_ != Auth::None && !Authorized(request)) {
    response = Challenge();
    ++challenges_;
  } else if (handler_) {
    response = handler_(request);
  } else {
    response.body = "ok";
  }

  const SteadyTime due = std::max(request.time + response.hold, connection.lastDue);
  connection.lastDue = due;
  if (response.dropConnection) {
    connection.scheduled.push_back({due, {}, true, true});
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!response.pieces.empty()) {
    head += "Connection: close\r\n\r\n";
    connection.scheduled.push_back({due, head});
    for (std::size_t i = 0; i < response.pieces.size(); ++i) {
      const bool last = i + 1 == response.pieces.size();
      connection.scheduled.push_back({due + response.pieces[i].first, response.pieces[i].second, last});
    }
    return;
  }
  const auto asked = request.Header("Connection");
  const bool close = response.close || (asked && EqualsNoCase(*asked, "close")) || request.version == "HTTP/1.0";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  connection.scheduled.push_back({due, head + response.body, close});
}

void TestHttpServer::Flush(Connection& connection, SteadyTime now) {
  while (!connection.scheduled.empty() && connection.scheduled.front().due <= now) {
    auto item = std::move(connection.scheduled.front());
    connection.scheduled.pop_front();
    if (item.drop) {
      connection.dead = true;
      return;
    }
    connection.out += item.bytes;
    if (item.close) connection.closeWhenFlushed = true;
  }
  while (!connection.out.empty()) {
    const ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      connection.dead = true;
      return;
    }
    connection.out.erase(0, static_cast<std::size_t>(sent));
  }
  if (connection.closeWhenFlushed) connection.dead = true;
}

void TestHttpServer::Close(int fd) {
  tessera::platform::CloseDescriptor(fd);
  connections_.erase(fd);
}

}  // namespace tessera::testing
