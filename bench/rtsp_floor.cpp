// tessera-rtsp-floor: the least a client of N RTSP streams can cost. It opens N sessions with RTP
// interleaved over TCP (DESCRIBE, SETUP of the first medium, PLAY), then only reads the bytes and throws
// them away, from one thread with epoll. The cost of any real client lies above this floor. With
// --frame-gaps it also notes when each picture's last RTP packet (marker bit) arrives, from the few header
// bytes of each packet, and writes the gaps between a session's pictures to FILE at the end.
//
// Usage: tessera-rtsp-floor [--frame-gaps FILE] --sessions N URL [URL...]   (sessions go round the URLs)
// It prints "playing N" once every session plays, and on SIGINT or SIGTERM "read BYTES bytes in SECONDS s".
// SIGUSR1 starts the frame gaps and the count of bytes read anew.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_gaps.h"

namespace {

using tessera::standin::FrameGaps;

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kLargestAnswer = 64 * 1024;
constexpr int kEventsPerWait = 256;
constexpr std::size_t kInterleavedHead = 4;

std::atomic<bool> stopped{false};
std::atomic<bool> readRestarted{false};
FrameGaps* frameGaps = nullptr;

// Follows the interleaved framing of one session's bytes across reads ('$', channel, 16-bit length,
// packet) and counts the RTP packets on channel 0 whose marker bit ends a picture. Only the four framing
// bytes and the packet's first two are looked at; the rest is skipped.
class PictureEnds {
 public:
  int Feed(const uint8_t* bytes, std::size_t size) {
    int ends = 0;
    std::size_t at = 0;
    while (at < size) {
      if (skip_ > 0) {
        const std::size_t skipped = std::min(skip_, size - at);
        at += skipped;
        skip_ -= skipped;
        continue;
      }
      const uint8_t byte = bytes[at++];
      // Outside a packet only '$' begins one; anything else is an answer's text.
      if (held_ == 0 && byte != '$') continue;
      head_[held_++] = byte;
      if (held_ == kInterleavedHead) {
        length_ = static_cast<std::size_t>(head_[2]) << 8 | head_[3];
        if (head_[1] != 0 || length_ < kRtpHeader) {
          skip_ = length_;
          held_ = 0;
        }
      } else if (held_ == kInterleavedHead + 2) {
        if ((head_[5] & kMarker) != 0) ++ends;
        skip_ = length_ - 2;
        held_ = 0;
      }
    }
    return ends;
  }

 private:
  static constexpr std::size_t kRtpHeader = 12;
  static constexpr uint8_t kMarker = 0x80;
  uint8_t head_[kInterleavedHead + 2]{};
  std::size_t held_ = 0;
  std::size_t length_ = 0;
  std::size_t skip_ = 0;
};

struct Url {
  std::string text;
  sockaddr_in address{};
};

std::optional<Url> ParseUrl(std::string_view text) {
  constexpr std::string_view kScheme = "rtsp://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  const std::string host(authority.substr(0, colon));
  uint16_t port = 554;
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  }
  Url url;
  url.text = std::string(text);
  url.address.sin_family = AF_INET;
  url.address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &url.address.sin_addr) != 1) return std::nullopt;
  return url;
}

// The value of a header in an answer's head, case-insensitive name; empty when absent.
std::string Header(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
  }
  return {};
}

// One request and its whole answer (head and body), blocking; nullopt unless the status is 200, with the
// answer's status line or what went wrong in *failure.
std::optional<std::string> Exchange(int socket, const std::string& request, std::string* body, std::string* failure) {
  *failure = request.substr(0, request.find(' ')) + ": ";
  if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    *failure += std::strerror(errno);
    return std::nullopt;
  }
  std::string answer;
  char chunk[4096];
  std::size_t headEnd = std::string::npos;
  while (true) {
    // Media of a session already playing may come before the answer: "$", channel, 16-bit length.
    while (answer.size() >= kInterleavedHead && answer[0] == '$') {
      const std::size_t frame = kInterleavedHead + (static_cast<uint8_t>(answer[2]) << 8 | static_cast<uint8_t>(answer[3]));
      if (answer.size() < frame) break;
      answer.erase(0, frame);
    }
    if (answer.empty() || answer[0] != '$') {
      headEnd = answer.find("\r\n\r\n");
      if (headEnd != std::string::npos) break;
    }
    const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0 || answer.size() > kLargestAnswer) {
      *failure += got < 0 ? std::strerror(errno) : "no complete answer";
      return std::nullopt;
    }
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  std::string head = answer.substr(0, headEnd + 2);
  std::size_t length = 0;
  const std::string lengthText = Header(head, "Content-Length");
  std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
  *failure += head.substr(0, head.find("\r\n"));
  if (length > kLargestAnswer) return std::nullopt;
  std::string rest = answer.substr(headEnd + 4);
  while (rest.size() < length) {
    const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    rest.append(chunk, static_cast<std::size_t>(got));
  }
  if (body) *body = rest.substr(0, length);
  if (!head.starts_with("RTSP/1.0 200")) return std::nullopt;
  return head;
}

// The control of the first medium in an SDP body, made absolute against the base.
std::string FirstControl(const std::string& sdp, const std::string& base) {
  const std::size_t medium = sdp.find("\nm=");
  if (medium == std::string::npos) return base;
  const std::size_t attribute = sdp.find("a=control:", medium);
  if (attribute == std::string::npos) return base;
  const std::size_t start = attribute + 10;
  std::string control = sdp.substr(start, sdp.find_first_of("\r\n", start) - start);
  if (control.starts_with("rtsp://")) return control;
  if (control == "*") return base;
  return base + (base.ends_with("/") ? "" : "/") + control;
}

// A playing session's socket, or -1 with the reason in *failure.
int Play(const Url& url, std::string* failure) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    *failure = std::strerror(errno);
    return -1;
  }
  if (connect(socket, reinterpret_cast<const sockaddr*>(&url.address), sizeof url.address) != 0) {
    *failure = std::string("connect: ") + std::strerror(errno);
    close(socket);
    return -1;
  }
  std::string sdp;
  const auto described = Exchange(
      socket, "DESCRIBE " + url.text + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", &sdp, failure);
  if (!described) {
    close(socket);
    return -1;
  }
  std::string base = Header(*described, "Content-Base");
  if (base.empty()) base = url.text;
  const auto setUp = Exchange(socket,
                              "SETUP " + FirstControl(sdp, base) +
                                  " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
                              nullptr, failure);
  std::string session = setUp ? Header(*setUp, "Session") : std::string();
  session = session.substr(0, session.find(';'));
  if (session.empty() ||
      !Exchange(socket, "PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\nRange: npt=0-\r\n\r\n",
                nullptr, failure)) {
    close(socket);
    return -1;
  }
  return socket;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 0;
  std::vector<Url> urls;
  std::string gapsPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--sessions" && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    } else if (argument == "--frame-gaps" && i + 1 < argc) {
      gapsPath = argv[++i];
    } else if (auto url = ParseUrl(argument)) {
      urls.push_back(std::move(*url));
    } else {
      std::fprintf(stderr, "tessera-rtsp-floor: not an rtsp:// URL with a numeric IPv4 address: %s\n", argv[i]);
      return 2;
    }
  }
  if (sessions <= 0 || urls.empty()) {
    std::fprintf(stderr, "usage: tessera-rtsp-floor [--frame-gaps FILE] --sessions N URL [URL...]\n");
    return 2;
  }
  std::FILE* gapsFile = nullptr;
  if (!gapsPath.empty() && (gapsFile = std::fopen(gapsPath.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "tessera-rtsp-floor: cannot write %s\n", gapsPath.c_str());
    return 2;
  }
  FrameGaps gaps;
  if (gapsFile != nullptr) frameGaps = &gaps;

  struct sigaction action {};
  action.sa_handler = [](int) { stopped = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction restart {};
  restart.sa_handler = [](int) {
    if (frameGaps != nullptr) frameGaps->Restart();
    readRestarted = true;
  };
  // A session still setting up reads with a blocking recv, which the signal must not cut short.
  restart.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &restart, nullptr);

  const int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<char> chunk(kReadChunk);
  uint64_t bytes = 0;
  epoll_event events[kEventsPerWait];
  // Per session, by the index its epoll entry carries.
  std::vector<int> sockets;
  std::vector<PictureEnds> pictures(static_cast<std::size_t>(sessions));
  // Reads what the ready sessions hold, waiting up to `timeoutMs` for one.
  const auto drain = [&](int timeoutMs) {
    const int ready = epoll_wait(poller, events, kEventsPerWait, timeoutMs);
    for (int i = 0; i < ready; ++i) {
      const uint32_t session = events[i].data.u32;
      const ssize_t got = recv(sockets[session], chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got > 0) {
        bytes += static_cast<uint64_t>(got);
        if (frameGaps != nullptr) {
          const int ends =
              pictures[session].Feed(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<std::size_t>(got));
          if (ends > 0) {
            const auto now = FrameGaps::Clock::now();
            for (int end = 0; end < ends; ++end) frameGaps->Frame(session, now);
          }
        }
      } else if (got == 0) {
        std::fprintf(stderr, "tessera-rtsp-floor: a server closed a session\n");
        epoll_ctl(poller, EPOLL_CTL_DEL, sockets[session], nullptr);
      }
    }
  };

  for (int i = 0; i < sessions; ++i) {
    const Url& url = urls[static_cast<std::size_t>(i) % urls.size()];
    std::string failure;
    const int socket = Play(url, &failure);
    if (socket < 0) {
      std::fprintf(stderr, "tessera-rtsp-floor: session %d to %s did not play: %s\n", i + 1, url.text.c_str(),
                   failure.c_str());
      return 1;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<uint32_t>(sockets.size());
    sockets.push_back(socket);
    epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event);
    // The sessions already playing are read while the others start: a server stalls a shared pipeline
    // behind a client that does not read.
    drain(0);
  }
  std::printf("playing %d\n", sessions);
  std::fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  bytes = 0;
  while (!stopped) {
    if (readRestarted.exchange(false)) {
      start = std::chrono::steady_clock::now();
      bytes = 0;
    }
    drain(-1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("read %llu bytes in %.1f s\n", static_cast<unsigned long long>(bytes), seconds);
  if (gapsFile != nullptr) {
    gaps.Write(gapsFile);
    std::fclose(gapsFile);
  }
  for (const int socket : sockets) close(socket);
  close(poller);
  return 0;
}
