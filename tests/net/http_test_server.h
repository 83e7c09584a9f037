#pragma once
// A loopback HTTP/1.1 server for the transport tests. It runs in the test's own loop, beside the
// executor: no thread. It records every request with its connection and arrival time (platform clock),
// and can hold an answer, stream it in timed pieces, drop the connection, or demand Basic or Digest
// authentication.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/descriptor_set.h"

namespace tessera::testing {

using tessera::platform::DescriptorSet;
using tessera::platform::Nanoseconds;
using tessera::platform::SteadyTime;

struct RecordedRequest {
  int connection = 0;  // 1 for the first accepted connection, and so on
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  SteadyTime time{};  // when the request head arrived

  // The first header of that name, compared without letter case.
  std::optional<std::string> Header(const std::string& name) const;
};

struct ServerResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Nanoseconds hold{0};  // wait this long after the request before answering
  // Streamed body: each piece goes out once its delay after the head has passed; the connection closes
  // after the last one, which ends the body.
  std::vector<std::pair<Nanoseconds, std::string>> pieces;
  bool dropConnection = false;  // close without answering
  bool close = false;           // close after answering
};

class TestHttpServer {
 public:
  using Handler = std::function<ServerResponse(const RecordedRequest&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

  // The default answers 200 with the body "ok".
  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  void RequireBasic(std::string user, std::string password);
  void RequireDigest(std::string user, std::string password);

  int FillSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error);
  void Process(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error);

  const std::vector<RecordedRequest>& Requests() const { return requests_; }
  int ConnectionsAccepted() const { return accepted_; }
  // Body bytes of requests whose body has not fully arrived yet.
  std::size_t PartialBodyBytes() const;
  // Requests answered 401 for missing or wrong credentials.
  int Challenges() const { return challenges_; }

 private:
  struct Connection;
  enum class Auth { None, Basic, Digest };

  void Accept();
  void Read(Connection& connection);
  void ParseRequests(Connection& connection);
  void Answer(Connection& connection, const RecordedRequest& request);
  void Flush(Connection& connection, SteadyTime now);
  bool Authorized(const RecordedRequest& request) const;
  ServerResponse Challenge() const;
  void Close(int fd);

  int listener_ = -1;
  uint16_t port_ = 0;
  Handler handler_;
  Auth auth_ = Auth::None;
  std::string user_, password_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::vector<RecordedRequest> requests_;
  int accepted_ = 0;
  int challenges_ = 0;
};

// Base64 and MD5 as hexadecimal, for building and checking credentials.
std::string Base64(const std::string& text);
std::string Md5Hex(const std::string& text);

}  // namespace tessera::testing
