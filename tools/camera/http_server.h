#pragma once
// The camera's HTTP/1.1 server: one epoll loop on its own thread serving many listening sockets on
// 127.0.0.1 (one per camera) and their connections. A connection handles one request at a time; an
// answer can be held back for a while without holding up any other connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "http_message.h"
#include "platform/clock.h"

namespace tessera::camera {

struct Reply {
  std::string bytes;  // the whole HTTP answer
  bool close = false;
  int delayMs = 0;
  // A reply that waits for something: held delayMs at most, released earlier once `ready` answers true
  // (asked again after every Wake), its bytes then made by `render`. Both run on the loop thread.
  std::function<bool()> ready;
  std::function<std::string()> render;
};

class HttpServer {
 public:
  // Called on the loop thread with the listener's id, the connection's id (in accept order, from 1) and
  // the request.
  using Handler = std::function<Reply(int listener, uint64_t connection, const HttpRequest& request)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0 for any free port) under the given id; answers the port. Throws
  // std::system_error when the socket cannot be had.
  uint16_t Listen(int listener, uint16_t port);
  // Makes the loop read the clock again, for a test that moved it.
  void Wake();
  void Stop();

 private:
  struct Connection;
  struct HeldReply {
    int fd;
    uint64_t connection;
    Reply reply;
  };

  void Run();
  void Accept(int listener, int fd);
  void OnReadable(Connection& connection);
  void ProcessInput(Connection& connection);
  void Send(Connection& connection, std::string bytes, bool close);
  void Flush(Connection& connection);
  void Close(int fd);
  void ReleaseDueReplies();
  int WaitMilliseconds() const;

  Handler handler_;
  int epoll_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex listenersMutex_;
  std::unordered_map<int, int> listeners_;  // descriptor to listener id
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;  // loop thread only
  std::multimap<platform::SteadyTime, HeldReply> held_;               // loop thread only
  uint64_t nextConnection_ = 1;
  std::thread thread_;
};

}  // namespace tessera::camera
