// The RTSP client session against GStreamer's RTSP server, an implementation that no one here wrote:
// a clip made by FFmpeg is served over UDP and over interleaved TCP, with and without Digest, and the
// frames the session delivers, written out as Annex-B, must decode with FFmpeg to exactly the clip's
// pictures. Over UDP a relay in the test also reorders and duplicates the packets. The tests skip when
// GStreamer's server (for Debian's own Python) or FFmpeg is missing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/rtsp_command_handler.h"
#include "media/scripted_rtsp_server.h"
#include "platform/clock.h"
#include "platform/readiness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessera::platform::DescriptorSet;
using tessera::testing::Bytes;
using tessera::testing::LocalPort;
using tessera::testing::LoopbackAddress;

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kClipPictures = 50;
// The last pictures wait for a successor that never comes (the handler emits a picture when the next
// one begins, two late once B pictures appeared).
constexpr int kPicturesThatMayWait = 2;

// Runs a program with its arguments and answers its exit status; its output goes to the file if given.
int RunProgram(const std::vector<std::string>& args, const std::string& output = "") {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> FfmpegPath() {
  for (const char* path : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

bool HaveGstRtspServer() {
  return access(kPython, X_OK) == 0 &&
         RunProgram({kPython, "-c",
              "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer"}) == 0;
}

// The MD5 of every decoded picture, in output order.
std::vector<std::string> PictureHashes(const std::string& ffmpeg, const fs::path& input, const fs::path& work) {
  const fs::path listing = work / (input.filename().string() + ".framemd5");
  if (RunProgram({ffmpeg, "-hide_banner", "-loglevel", "error", "-i", input.string(), "-f", "framemd5", "-"},
          listing.string()) != 0) {
    return {};
  }
  std::vector<std::string> hashes;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(' ') + 1));
  }
  return hashes;
}

// GStreamer's server on its own process; killed by its id at the end.
class GstServer {
 public:
  bool Start(const fs::path& clip, const std::string& user, const std::string& password) {
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string script = std::string(TESSERA_MEDIA_TOOLS) + "/serve_clip.py";
    std::vector<std::string> args = {kPython, script, clip.string()};
    if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    // The server prints its port once it listens; starting a process takes real time, so this waits for
    // the line (bounded) instead of for a time-out.
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 20'000) > 0) {
      char chunk[64];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.rfind("ready ", 0) != 0) return false;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
    return true;
  }
  ~GstServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Sits between the session and the server: RTSP passes through, with the client's UDP ports in SETUP
// replaced by the relay's own; RTP datagrams come out of the relay reordered and duplicated.
class ReorderingRelay {
 public:
  explicit ReorderingRelay(std::uint16_t serverPort) : serverPort_(serverPort) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listen_, 1);
  }
  ~ReorderingRelay() {
    for (int fd : {listen_, client_, server_}) {
      if (fd >= 0) close(fd);
    }
    for (const auto& pair : pairs_) {
      close(pair.rtp);
      close(pair.rtcp);
    }
  }
  std::uint16_t port() const { return LocalPort(listen_); }
  int reordered = 0;
  int duplicated = 0;

  void Pump() {
    if (client_ < 0) {
      client_ = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
      if (client_ < 0) return;
      server_ = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = LoopbackAddress(serverPort_);
      connect(server_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      fcntl(server_, F_SETFL, O_NONBLOCK);
    }
    Read(client_, fromClient_);
    Read(server_, fromServer_);
    while (auto message = TakeMessage(fromClient_)) Send(server_, RewriteRequest(*message));
    while (auto message = TakeMessage(fromServer_)) Send(client_, RewriteReply(*message));
    for (auto& pair : pairs_) Relay(pair);
  }

 private:
  struct Pair {
    int rtp;
    int rtcp;
    std::uint16_t clientRtp;
    std::uint16_t clientRtcp;
    std::vector<Bytes> held;
    int idlePumps = 0;
  };

  static void Read(int fd, std::string& into) {
    char chunk[16384];
    ssize_t n = 0;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) into.append(chunk, static_cast<std::size_t>(n));
  }
  static void Send(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  static std::optional<std::string> TakeMessage(std::string& buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t total = end + 4;
    if (const auto length = tessera::testing::ScriptedRtspServer::Header(buffer.substr(0, end + 2), "Content-Length")) {
      total += std::stoul(*length);
    }
    if (buffer.size() < total) return std::nullopt;
    std::string message = buffer.substr(0, total);
    buffer.erase(0, total);
    return message;
  }
  static std::optional<std::pair<std::uint16_t, std::uint16_t>> Ports(const std::string& text, std::size_t& at,
                                                                      std::size_t& length) {
    at = text.find("client_port=");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = at + 12;
    std::size_t end = begin;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    const std::string ports = text.substr(begin, end - begin);
    const std::size_t dash = ports.find('-');
    if (dash == std::string::npos) return std::nullopt;
    length = end - at;
    return std::make_pair(static_cast<std::uint16_t>(std::stoi(ports.substr(0, dash))),
                          static_cast<std::uint16_t>(std::stoi(ports.substr(dash + 1))));
  }
  static int UdpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
  }
  std::string RewriteRequest(std::string message) {
    std::size_t at = 0, length = 0;
    if (const auto ports = Ports(message, at, length)) {
      Pair pair{UdpSocket(), UdpSocket(), ports->first, ports->second, {}, 0};
      message.replace(at, length,
                      "client_port=" + std::to_string(LocalPort(pair.rtp)) + "-" + std::to_string(LocalPort(pair.rtcp)));
      pairs_.push_back(std::move(pair));
    }
    return message;
  }
  std::string RewriteReply(std::string message) {
    std::size_t at = 0, length = 0;
    if (Ports(message, at, length) && !pairs_.empty()) {
      const Pair& pair = pairs_.back();
      message.replace(at, length,
                      "client_port=" + std::to_string(pair.clientRtp) + "-" + std::to_string(pair.clientRtcp));
    }
    return message;
  }
  static void SendTo(int fd, std::uint16_t port, const Bytes& packet) {
    const sockaddr_in to = LoopbackAddress(port);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Groups of four go out as 2 1 4 3, and the first of each group a second time after them.
  void Relay(Pair& pair) {
    std::uint8_t datagram[65536];
    ssize_t n = 0;
    bool any = false;
    while ((n = recv(pair.rtp, datagram, sizeof datagram, 0)) > 0) {
      pair.held.emplace_back(datagram, datagram + n);
      any = true;
      if (pair.held.size() == 4) {
        for (int i : {1, 0, 3, 2, 0}) SendTo(pair.rtp, pair.clientRtp, pair.held[static_cast<std::size_t>(i)]);
        reordered += 2;
        ++duplicated;
        pair.held.clear();
      }
    }
    while ((n = recv(pair.rtcp, datagram, sizeof datagram, 0)) > 0) {
      SendTo(pair.rtcp, pair.clientRtcp, Bytes(datagram, datagram + n));
    }
    pair.idlePumps = any ? 0 : pair.idlePumps + 1;
    if (pair.idlePumps > 5) {
      for (const auto& packet : pair.held) SendTo(pair.rtp, pair.clientRtp, packet);
      pair.held.clear();
    }
  }

  std::uint16_t serverPort_;
  int listen_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::string fromClient_;
  std::string fromServer_;
  std::vector<Pair> pairs_;
};

class ClipSession : public ZelvoRtspCommandHandler {
 public:
  ClipSession() : ZelvoRtspCommandHandler(1, 0, 0, nullptr) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t type, MediaCodecId, int, std::uint32_t, std::int64_t,
                    std::int64_t) override {
    frames.emplace_back(videoBuffer.Data(), videoBuffer.Data() + length);
    types.push_back(type);
  }
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  void Pass(tessera::platform::ManualClock& clock) {
    read_.Clear();
    write_.Clear();
    except_.Clear();
    FdSet(read_, write_, except_);
    tessera::platform::GetReadiness().Wait(read_, write_, except_, std::chrono::milliseconds(5));
    Perform(read_, write_, except_);
    if (IsRtspErrorCode(lastError.code)) errors.push_back(lastError.text);
    lastError.Clear();
    clock.Advance(std::chrono::milliseconds(5));
  }

  std::vector<Bytes> frames;
  std::vector<std::uint8_t> types;
  std::vector<std::string> errors;

 private:
  DescriptorSet read_, write_, except_;
};

struct Case {
  const char* name;
  transport::ETransportType type;
  bool digest;
  bool reorder;
};

class RtspGstreamerTest : public ::testing::TestWithParam<Case> {};

TEST_P(RtspGstreamerTest, DeliveredFramesDecodeToTheClipsPictures) {
  const Case& c = GetParam();
  const auto ffmpeg = FfmpegPath();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  if (!HaveGstRtspServer()) GTEST_SKIP() << "GStreamer's RTSP server for " << kPython << " is not installed";

  char pattern[] = "/tmp/rtsp-session-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const fs::path clip = work / "clip.mp4";
  // Two B pictures between references, a key picture every 12: the handler's reordering wait is used.
  ASSERT_EQ(RunProgram({*ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=160x120:rate=25", "-frames:v", std::to_string(kClipPictures), "-pix_fmt", "yuv420p",
                 "-c:v", "libx264", "-preset", "fast", "-bf", "2", "-g", "12", "-x264-params",
                 "scenecut=0:b-adapt=0", clip.string()}),
            0);
  const std::vector<std::string> expected = PictureHashes(*ffmpeg, clip, work);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kClipPictures));

  GstServer server;
  ASSERT_TRUE(server.Start(clip, c.digest ? "viewer" : "", c.digest ? "s3cret" : "")) << "the server did not start";
  std::unique_ptr<ReorderingRelay> relay;
  std::uint16_t port = server.port();
  if (c.reorder) {
    relay = std::make_unique<ReorderingRelay>(server.port());
    port = relay->port();
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  ClipSession session;
  const std::string credentials = c.digest ? "viewer:s3cret@" : "";
  ASSERT_EQ(session.uri.Parse("rtsp://" + credentials + "127.0.0.1:" + std::to_string(port) + "/clip"), 0);
  session.SetTransportType(c.type);
  session.Connect();

  // The clip plays in real time (2 s); passes wait on readiness, never on a timer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t lastCount = 0;
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (relay) relay->Pump();
    session.Pass(clock);
    if (session.frames.size() != lastCount) {
      lastCount = session.frames.size();
      quietSince = std::chrono::steady_clock::now();
    }
    if (lastCount >= expected.size() - kPicturesThatMayWait &&
        std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
      break;
    }
    if (!session.errors.empty()) break;
  }
  EXPECT_TRUE(session.errors.empty()) << session.errors.front();

  bool done = false;
  session.Teardown([&done](int code, const std::string& text) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "Stream Torndown");
    done = true;
  });
  for (int i = 0; i < 400 && !done; ++i) {
    if (relay) relay->Pump();
    session.Pass(clock);
  }
  EXPECT_TRUE(done);

  ASSERT_FALSE(session.frames.empty());
  EXPECT_EQ(session.types.front(), kFrameTypeI);
  const fs::path received = work / "received.h264";
  {
    std::ofstream out(received, std::ios::binary);
    for (const auto& frame : session.frames) out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  const std::vector<std::string> decoded = PictureHashes(*ffmpeg, received, work);
  EXPECT_GE(decoded.size(), expected.size() - kPicturesThatMayWait);
  EXPECT_LE(decoded.size(), expected.size());
  EXPECT_EQ(session.frames.size(), decoded.size()) << "one frame per picture";
  for (std::size_t i = 0; i < std::min(decoded.size(), expected.size()); ++i) {
    EXPECT_EQ(decoded[i], expected[i]) << "picture " << i;
  }
  if (relay) {
    EXPECT_GT(relay->reordered, 0);
    EXPECT_GT(relay->duplicated, 0);
  }
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, RtspGstreamerTest,
    ::testing::Values(Case{"InterleavedTcp", transport::ETransportType::RtspTcp, false, false},
                      Case{"InterleavedTcpDigest", transport::ETransportType::RtspTcp, true, false},
                      Case{"Udp", transport::ETransportType::RtspUdp, false, false},
                      Case{"UdpDigest", transport::ETransportType::RtspUdp, true, false},
                      Case{"UdpReorderedAndDuplicated", transport::ETransportType::RtspUdp, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
