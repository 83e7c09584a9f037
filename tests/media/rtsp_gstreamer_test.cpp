// The RTSP client session against the simulated cameras' media server (GStreamer's RTSP server, an
// implementation that no one here wrote): the test clip with B pictures is served over UDP, over
// interleaved TCP and tunnelled over HTTP, with and without Digest, and the frames the session delivers, written out as Annex-B,
// must decode with FFmpeg to exactly the clip's pictures from its first. Over UDP a relay in the test
// also reorders and duplicates the packets. The tests skip when GStreamer's server or FFmpeg is missing.

#include <fcntl.h>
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
#include <thread>
#include <vector>

#include "child_process.h"
#include "media/rtsp_command_handler.h"
#include "net/curl_request_executor.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"
#include "support/scripted_rtsp_server.h"
#include "util/delayed_executor.h"

namespace {

namespace fs = std::filesystem;
using tessera::testing::Bytes;
using tessera::testing::LocalPort;
using tessera::testing::LoopbackAddress;
using tessera::testing::MediaServer;
using tessera::testing::MediaServerOptions;

// The last pictures wait for a successor that never comes (the handler emits a picture when the next
// one begins, two late once B pictures appeared).
constexpr std::size_t kPicturesThatMayWait = 2;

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
  std::vector<std::string> requests;  // as the session sent them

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
    requests.push_back(message);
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

// Which transport each session start chose, and the errors that came with a listener present.
struct SelectionRecorder : ipcam::IErrorStatus {
  void OnError(int code, const std::string& text) override { errors.push_back(std::to_string(code) + " " + text); }
  void OnTransportSelected(std::uint32_t, std::uint32_t type) override { types.push_back(type); }
  std::vector<std::uint32_t> types;
  std::vector<std::string> errors;
};

class ClipSession : public ZelvoRtspCommandHandler {
 public:
  explicit ClipSession(ipcam::IErrorStatus* listener) : ZelvoRtspCommandHandler(1, 0, 0, listener) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t type, MediaCodecId, int, std::uint32_t, std::int64_t,
                    std::int64_t) override {
    frames.emplace_back(videoBuffer.Data(), videoBuffer.Data() + length);
    types.push_back(type);
  }
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  // The tunnel's HTTP transfers run on the libcurl executor, which the loop drives beside the session.
  void Pass(tessera::platform::ManualClock& clock, ipcam::CCurlHttpRequestExe* executor = nullptr) {
    auto& loop = tessera::platform::GetEventLoop();
    if (executor) {
      executor->Perform();
      ipcam::GetDelayedExecutor().RunPosted();
    }
    // On the moved clock the loop only polls; a pass that found nothing ready waits as long in real time
    // as the clock moves, so that the camera's real-time clip and the moved clock keep pace.
    loop.RunOnce(tessera::platform::SteadyNow());
    if (loop.LastReadyCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (executor) ipcam::GetDelayedExecutor().RunDue();
    if (IsRtspErrorCode(lastError.code)) errors.push_back(lastError.text);
    if (IsInformationalRtspCode(lastError.code)) notices.push_back(lastError.text);
    lastError.Clear();
    clock.Advance(std::chrono::milliseconds(5));
  }

  std::vector<Bytes> frames;
  std::vector<std::uint8_t> types;
  std::vector<std::string> errors;
  std::vector<std::string> notices;

 private:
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
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto expected = tessera::testing::DecodeFrameHashes(tessera::testing::TestClipWithBFrames());
  ASSERT_TRUE(expected && !expected->empty());

  MediaServerOptions options;
  options.clip = tessera::testing::TestClipWithBFrames();
  if (c.digest) {
    options.user = "viewer";
    options.password = "s3cret";
  }
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  std::unique_ptr<ReorderingRelay> relay;
  std::uint16_t port = server.Port();
  if (c.reorder) {
    relay = std::make_unique<ReorderingRelay>(server.Port());
    port = relay->port();
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  const bool tunnelled =
      c.type == transport::ETransportType::RtspHttp || c.type == transport::ETransportType::RtspHttps;
  std::unique_ptr<ipcam::CCurlHttpRequestExe> executor;
  if (tunnelled) {
    ipcam::GetDelayedExecutor().Reset();
    executor = std::make_unique<ipcam::CCurlHttpRequestExe>();
  }
  SelectionRecorder selected;
  ClipSession session(&selected);
  const std::string credentials = c.digest ? "viewer:s3cret@" : "";
  ASSERT_EQ(session.uri.Parse("rtsp://" + credentials + "127.0.0.1:" + std::to_string(port) + "/Profile_0_0"), 0);
  session.SetTransportType(c.type);
  session.Connect();

  // The clip plays in real time (3 s); passes wait on readiness, never on a timer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t lastCount = 0;
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (relay) relay->Pump();
    session.Pass(clock, executor.get());
    if (session.frames.size() != lastCount) {
      lastCount = session.frames.size();
      quietSince = std::chrono::steady_clock::now();
    }
    if (lastCount >= expected->size() - kPicturesThatMayWait &&
        std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
      break;
    }
    if (!session.errors.empty()) break;
  }
  EXPECT_TRUE(session.errors.empty()) << session.errors.front();
  EXPECT_EQ(selected.types, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.type)});
  EXPECT_TRUE(selected.errors.empty()) << selected.errors.front();
  ASSERT_FALSE(session.notices.empty());
  EXPECT_EQ(session.notices.front(), "HandleRtspSetupState: Using 1920x1080, Video buffer initial size set to 466560");

  bool done = false;
  session.Teardown([&done](int code, const std::string& text) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "Stream Torndown");
    done = true;
  });
  for (int i = 0; i < 400 && !done; ++i) {
    if (relay) relay->Pump();
    session.Pass(clock, executor.get());
  }
  EXPECT_TRUE(done);

  ASSERT_FALSE(session.frames.empty());
  EXPECT_EQ(session.types.front(), kFrameTypeI);
  std::string pattern = (fs::temp_directory_path() / "tessera-frames-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path received = fs::path(pattern) / "received.h264";
  tessera::testing::AnnexBFile file(received.string());
  for (const auto& frame : session.frames) file.AddFrame(frame);
  file.Close();
  // The same number of the clip's own access units, cut from it by FFmpeg: the delivered frames must
  // decode to exactly what they decode to (a cut through B pictures changes the last pictures shown).
  const fs::path cut = fs::path(pattern) / "cut.h264";
  ASSERT_TRUE(tessera::camera::RunForOutput({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                             "-y", "-i", tessera::testing::TestClipWithBFrames(), "-c", "copy",
                                             "-frames:v", std::to_string(session.frames.size()), "-bsf:v",
                                             "h264_mp4toannexb", "-f", "h264", cut.string()}));
  const auto decoded = tessera::testing::DecodeFrameHashes(received.string());
  const auto decodedCut = tessera::testing::DecodeFrameHashes(cut.string());
  fs::remove_all(pattern);
  ASSERT_TRUE(decoded && decodedCut);
  EXPECT_EQ(*decoded, *decodedCut);
  EXPECT_EQ(session.frames.size(), decoded->size()) << "one frame per picture";
  EXPECT_GE(session.frames.size(), expected->size() - kPicturesThatMayWait);
  // Apart from the end of the cut, the pictures are the clip's from its first on.
  const std::size_t settled = std::min(decoded->size(), expected->size() - 2 * kPicturesThatMayWait);
  const auto span = tessera::testing::MatchSourceSpan(
      std::vector<std::string>(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(settled)),
      *expected, false);
  EXPECT_TRUE(span.matches) << span.mismatch;
  EXPECT_EQ(span.start, 0u);
  if (relay) {
    EXPECT_GT(relay->reordered, 0);
    EXPECT_GT(relay->duplicated, 0);
    std::vector<std::string> methods;
    for (const auto& request : relay->requests) {
      methods.push_back(tessera::testing::ScriptedRtspServer::Method(request));
      EXPECT_EQ(tessera::testing::ScriptedRtspServer::Header(request, "User-Agent"),
                "vrel (LIVE555 Streaming Media v2016.11.28)");
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, RtspGstreamerTest,
    ::testing::Values(Case{"InterleavedTcp", transport::ETransportType::RtspTcp, false, false},
                      Case{"InterleavedTcpDigest", transport::ETransportType::RtspTcp, true, false},
                      Case{"Udp", transport::ETransportType::RtspUdp, false, false},
                      Case{"UdpDigest", transport::ETransportType::RtspUdp, true, false},
                      Case{"UdpReorderedAndDuplicated", transport::ETransportType::RtspUdp, false, true},
                      Case{"HttpTunnel", transport::ETransportType::RtspHttp, false, false},
                      Case{"HttpTunnelDigest", transport::ETransportType::RtspHttp, true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
