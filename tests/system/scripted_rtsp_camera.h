#pragma once
// A camera's RTSP server on 127.0.0.1 that misbehaves as a case tells it, on a thread of its own: it takes
// any number of connections one after the other, answers OPTIONS, DESCRIBE (with one H.264 track, or the
// status and description the case gives), SETUP over interleaved TCP, PLAY and TEARDOWN (after which it may
// close the connection), and after PLAY sends what the case asks for: nothing, or H.264 fragments whose end
// never comes. Every request is kept with its connection and arrival time, so a case can check what the
// client asked and when.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessera::system_test {

class ScriptedRtspCamera {
 public:
  using Clock = std::chrono::system_clock;  // the host's arrival times are on it too

  // After PLAY.
  enum class Media {
    kSilent,
    // FU-A fragments of one unit without an end packet, a few megabytes a second; each run grows past any
    // unit the client assembles, and a second run starts after the first has passed that size.
    kEndlessFragments,
  };

  struct Script {
    int describeStatus = 200;
    std::string describeReason = "OK";
    std::string description;  // empty: one H.264 video track
    Media media = Media::kSilent;
    // Closes the connection once its TEARDOWN has been answered, as some cameras do.
    bool closeAfterTeardown = false;
  };

  struct Request {
    int connection = 0;  // from 1, in accept order
    Clock::time_point arrival;
    std::string method;
    std::string session;  // its Session header, empty without one
  };

  explicit ScriptedRtspCamera(Script script);
  ~ScriptedRtspCamera();
  ScriptedRtspCamera(const ScriptedRtspCamera&) = delete;
  ScriptedRtspCamera& operator=(const ScriptedRtspCamera&) = delete;

  uint16_t Port() const { return port_; }
  std::vector<Request> Requests() const;
  // The requests of that method, in arrival order.
  std::vector<Request> Requests(const std::string& method) const;

  // A description of one H.264 track, padded with attribute lines to at least the size.
  static std::string Description(std::size_t atLeast = 0);

 private:
  struct Connection;
  void Run();
  void Serve(Connection& connection);
  void Answer(Connection& connection, const std::string& request);
  void SendMedia(Connection& connection);

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tessera::system_test
