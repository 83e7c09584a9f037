/*
 * A single server thread polls the listener and the open connections, cuts what each client sent
 * into requests, and queues answers and media in one output string per connection, so both leave
 * in the order they were made. The constructor binds the listener before it starts the thread; the
 * destructor raises the stop flag and joins the thread before closing the listener. Connection
 * state belongs to that thread and needs no lock; the request list is also read by callers, so it
 * is guarded by the mutex. A PLAY after SETUP turns media on and a matching TEARDOWN turns it off.
 */
#include "scripted_rtsp_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <optional>

#include "support/loopback.h"

namespace tessera::system_test {
namespace {

// Bounds how long a stop goes unnoticed, and paces the media: with a quiet client, 40 fragments of
// 1400 bytes every 10 ms give at most about 5.6 MB a second.
constexpr int kPollMs = 10;
constexpr std::size_t kFragmentPayload = 1400;
// A little over the largest unit a client assembles, so that each run is given up by it.
constexpr std::size_t kRunBytes = 4 * 1024 * 1024 + 512 * 1024;
// Fragments sent per pass of the server's loop: some megabytes a second.
constexpr int kFragmentsPerPass = 40;
constexpr uint8_t kFuIndicator = 0x7C;  // NRI 3, type 28 (FU-A)
constexpr uint8_t kIdrType = 5;
// Top bit of the FU header, set on the first fragment of a run. The end bit, 0x40, is never set.
constexpr uint8_t kFuStart = 0x80;

// Matches only after a line break, so the request line is never taken for a header. The name is
// compared case-sensitively, with the colon right behind it.
std::optional<std::string> Header(const std::string& message, const std::string& name) {
  std::size_t at = 0;
  while ((at = message.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (message.compare(at, name.size() + 1, name + ":") == 0) {
      const std::size_t end = message.find("\r\n", at);
      std::string value = message.substr(at + name.size() + 1, end - at - name.size() - 1);
      value.erase(0, value.find_first_not_of(' '));
      // Drops parameters behind the session id, so "5E551;timeout=60" compares equal to the stored
      // "5E551".
      if (const std::size_t semicolon = value.find(';'); name == "Session" && semicolon != std::string::npos)
        value.erase(semicolon);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

struct ScriptedRtspCamera::Connection {
  // Serve sets this to -1 after closing the socket, which tells Run to erase the entry.
  int fd = -1;
  int index = 0;
  std::string buffer;
  std::string session;  // the live session, empty when there is none
  bool playing = false;
  uint16_t sequence = 1;
  // Zero means the next fragment opens a new unit.
  std::size_t runBytes = 0;  // of the fragment run being sent
  std::string out;           // media bytes the socket has not taken yet
  bool closeWhenSent = false;
};

// If the socket cannot be set up, the port stays 0 and no thread starts; the destructor copes with
// both.
ScriptedRtspCamera::ScriptedRtspCamera(Script script) : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in address = tessera::testing::LoopbackAddress(0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0)
    return;
  port_ = tessera::testing::LocalPort(listener_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedRtspCamera::~ScriptedRtspCamera() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::vector<ScriptedRtspCamera::Request> ScriptedRtspCamera::Requests() const {
  // The server thread may be appending meanwhile, so callers get a copy made under the lock.
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ScriptedRtspCamera::Request> ScriptedRtspCamera::Requests(const std::string& method) const {
  std::vector<Request> found;
  for (const Request& request : Requests()) {
    if (request.method == method) found.push_back(request);
  }
  return found;
}

// Each padding line adds 114 bytes, so the result exceeds the requested size by at most 113.
std::string ScriptedRtspCamera::Description(std::size_t atLeast) {
  std::string text =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:track1\r\n";
  while (text.size() < atLeast) text += "a=x-padding:" + std::string(100, 'p') + "\r\n";
  return text;
}

void ScriptedRtspCamera::Run() {
  std::list<Connection> connections;
  int accepted = 0;
  while (!stop_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const Connection& connection : connections) watched.push_back({connection.fd, POLLIN, 0});
    // The result is not needed: on a timeout or an interrupted wait the revents stay 0 and the
    // pass goes on.
    poll(watched.data(), watched.size(), kPollMs);
    if (watched[0].revents & POLLIN) {
      // Takes one client per pass; others wait in the backlog and keep the listener readable.
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections.push_back({});
        connections.back().fd = fd;
        connections.back().index = ++accepted;
      }
    }
    // Serves every connection, readable or not, because unsent output and media must move on
    // without any input.
    for (auto it = connections.begin(); it != connections.end();) {
      Serve(*it);
      if (it->fd < 0) {
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& connection : connections) close(connection.fd);
}

void ScriptedRtspCamera::Serve(Connection& connection) {
  char chunk[4096];
  ssize_t n = 0;
  // The socket is nonblocking, so the loop ends with -1 once it is drained and with 0 when the
  // client has closed.
  while ((n = recv(connection.fd, chunk, sizeof chunk, 0)) > 0)
    connection.buffer.append(chunk, static_cast<std::size_t>(n));
  // A client may send its last request and close at once (a TEARDOWN not waited for): the request is
  // read in the same pass as the end of the connection, and is still taken before the connection goes.
  const bool ended = n == 0;
  // The buffer may hold several messages or part of one; each break leaves an incomplete message
  // for a later pass.
  std::string& buffer = connection.buffer;
  while (!buffer.empty()) {
    if (buffer[0] == '$') {
      // The client's own interleaved packets (receiver reports).
      if (buffer.size() < 4) break;
      // Big-endian length after the marker and channel bytes: 0x00 0x34 means 52, so 56 bytes are
      // dropped. The casts keep bytes from 0x80 up from turning negative.
      const std::size_t length = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
      if (buffer.size() < 4 + length) break;
      buffer.erase(0, 4 + length);
      continue;
    }
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::size_t total = end + 4;
    // The header text passed on keeps its last line break but leaves out the body. With the blank
    // line found at 96 and a length of 10, the total is 110.
    if (const auto length = Header(buffer.substr(0, end + 2), "Content-Length")) total += std::stoul(*length);
    if (buffer.size() < total) break;
    const std::string request = buffer.substr(0, total);
    buffer.erase(0, total);
    Answer(connection, request);
  }
  // Answers queued in this pass are dropped here; the requests stay recorded.
  if (ended) {
    close(connection.fd);
    connection.fd = -1;
    return;
  }
  if (connection.playing) SendMedia(connection);
  // What the client's socket does not take now goes in a later pass, in order.
  if (!connection.out.empty()) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
    if (sent > 0) connection.out.erase(0, static_cast<std::size_t>(sent));
  }
  if (connection.closeWhenSent && connection.out.empty()) {
    close(connection.fd);
    connection.fd = -1;
  }
}

// Records every request before answering it; a method without a branch below gets a plain 200.
void ScriptedRtspCamera::Answer(Connection& connection, const std::string& request) {
  const std::string method = request.substr(0, request.find(' '));
  const std::string session = Header(request, "Session").value_or("");
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back({connection.index, Clock::now(), method, session});
  }
  std::string status = "200 OK";
  std::string headers;
  std::string body;
  if (method == "OPTIONS") {
    headers = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
  } else if (method == "DESCRIBE") {
    if (script_.describeStatus != 200) {
      status = std::to_string(script_.describeStatus) + " " + script_.describeReason;
    } else {
      const std::size_t begin = request.find(' ') + 1;
      headers =
          "Content-Type: application/sdp\r\nContent-Base: " + request.substr(begin, request.find(' ', begin) - begin) +
          "/\r\n";
      body = script_.description.empty() ? Description() : script_.description;
    }
  } else if (method == "SETUP") {
    connection.session = "5E55" + std::to_string(connection.index);
    headers = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: " + connection.session + ";timeout=60\r\n";
  } else if (method == "PLAY") {
    headers = "Session: " + connection.session + "\r\nRange: npt=0.000-\r\n";
    // Without a live session the answer is still 200, but no media follows.
    connection.playing = !connection.session.empty();
  } else if (method == "TEARDOWN") {
    // The id is cleared on success, so a repeated TEARDOWN gets the 454.
    if (session.empty() || session != connection.session) {
      status = "454 Session Not Found";
    } else {
      connection.session.clear();
      connection.playing = false;
    }
    connection.closeWhenSent = script_.closeAfterTeardown;
  }
  std::string answer = "RTSP/1.0 " + status + "\r\n";
  if (const auto cseq = Header(request, "CSeq")) answer += "CSeq: " + *cseq + "\r\n";
  answer += headers;
  if (!body.empty()) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "\r\n" + body;
  // Behind the media bytes not yet sent, so that no answer cuts into an interleaved packet.
  connection.out += answer;
}

void ScriptedRtspCamera::SendMedia(Connection& connection) {
  if (script_.media != Media::kEndlessFragments) return;
  std::string& out = connection.out;
  // Refills only when less than one payload is waiting, so a slow client makes the queue grow by
  // at most one batch of 40 × 1418 bytes.
  if (out.size() < kFragmentPayload) {
    for (int k = 0; k < kFragmentsPerPass; ++k) {
      const bool start = connection.runBytes == 0;
      // RTP header, two FU-A bytes and payload: 1414, sent as 0x05 0x86. The four-byte interleaved
      // prefix is not counted.
      const std::size_t size = 12 + 2 + kFragmentPayload;
      const char header[] = {'$',
                             0,
                             static_cast<char>(size >> 8),
                             static_cast<char>(size & 0xFF),
                             static_cast<char>(0x80),
                             96,  // no marker: the unit never ends
                             static_cast<char>(connection.sequence >> 8),
                             static_cast<char>(connection.sequence & 0xFF),
                             0,  // one timestamp for the whole run
                             0,
                             0,
                             0,
                             0x12,
                             0x34,
                             0x56,
                             0x78,
                             static_cast<char>(kFuIndicator),
                             static_cast<char>(kIdrType | (start ? kFuStart : 0))};
      out.append(header, sizeof header);
      out.append(kFragmentPayload, static_cast<char>(0x5A));
      ++connection.sequence;
      connection.runBytes += kFragmentPayload;
      // Reached after 3371 fragments (4,719,400 bytes); the next one then carries the start bit.
      if (connection.runBytes >= kRunBytes) connection.runBytes = 0;
    }
  }
}

}  // namespace tessera::system_test
