// The tunnel against GStreamer's RTSP server through a relay that cuts what the camera sends on the GET
// into pieces of 1, 4,095 and 120,000 bytes, in turn, and that closes the first POST in the middle of the
// stream while it waits for our next text, as a camera does that takes no more of a POST. The frames the
// session delivers must still decode with FFmpeg to the clip's own pictures, and the stream must end with
// its TEARDOWN answered over a second POST under the same cookie. Skips where GStreamer's server or FFmpeg
// is missing.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "media/rtsp_command_handler.h"
#include "support/scripted_rtsp_server.h"
#include "net/curl_request_executor.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"
#include "util/delayed_executor.h"

namespace {

namespace fs = std::filesystem;
using tessera::testing::Bytes;
using tessera::testing::LocalPort;
using tessera::testing::LoopbackAddress;

constexpr std::array<std::size_t, 3> kPieceSizes = {1, 4095, 120000};
// What the camera sent before the relay ends the first POST: well into the stream, after PLAY.
constexpr std::size_t kBytesBeforePostEnds = 300000;
constexpr std::size_t kFramesWanted = 160;  // the 75-picture clip, looped past twice

// The test clip's pictures at about 4 Mbit/s, so that the largest pieces fill in a fraction of a second.
bool MakeBusyClip(const std::string& path) {
  return tessera::camera::RunForOutput(
             {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
              "testsrc=size=640x360:rate=25", "-frames:v", "75", "-vf", "noise=alls=10:allf=t", "-pix_fmt", "yuv420p",
              "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-x264-params",
              "keyint=25:min-keyint=25:scenecut=0:repeat-headers=1", "-bf", "0", "-f", "h264", path})
      .has_value();
}

// Every connection of the session goes on to the server as a connection of its own. What the server sends
// leaves in the next piece size once that much has arrived, or whole once nothing more has come for a while
// (the RTSP answers of the set-up are shorter than the pieces).
class PieceRelay {
 public:
  explicit PieceRelay(std::uint16_t serverPort) : serverPort_(serverPort) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listen_, 8);
  }
  ~PieceRelay() {
    for (auto& link : links_) link.Close();
    close(listen_);
  }
  PieceRelay(const PieceRelay&) = delete;
  PieceRelay& operator=(const PieceRelay&) = delete;

  std::uint16_t Port() const { return LocalPort(listen_); }
  int posts = 0;
  bool postEnded = false;
  std::vector<std::size_t> piecesSent;
  std::vector<std::string> cookies;  // of every GET and POST, in arrival order

  void Pump() {
    for (int fd; (fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
      Link link;
      link.client = fd;
      link.server = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = LoopbackAddress(serverPort_);
      connect(link.server, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      fcntl(link.server, F_SETFL, O_NONBLOCK);
      links_.push_back(link);
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& link : links_) {
      if (link.client < 0) continue;
      std::string in;
      if (!Read(link.client, in)) {
        link.Close();
        continue;
      }
      if (!in.empty()) Note(link, in);
      link.toServer += in;
      Flush(link.server, link.toServer);
      std::string out;
      const bool open = Read(link.server, out);
      if (!out.empty()) {
        link.pending += out;
        link.lastArrival = now;
      }
      Flush(link.client, link.toClient);
      if (link.toClient.empty()) ReleasePiece(link, now);
      if (!open && link.pending.empty() && link.toClient.empty()) link.Close();
      if (link.post && !postEnded && bodyBytes_ >= kBytesBeforePostEnds) {
        postEnded = true;
        link.Close();
      }
    }
  }

 private:
  struct Link {
    int client = -1;
    int server = -1;
    std::string head;
    bool headSeen = false;
    bool post = false;
    std::string pending;   // from the server, not yet cut into a piece
    std::string toClient;  // the piece on its way
    std::string toServer;
    std::chrono::steady_clock::time_point lastArrival;
    void Close() {
      if (client >= 0) close(client);
      if (server >= 0) close(server);
      client = server = -1;
    }
  };

  // False when the peer has closed.
  static bool Read(int fd, std::string& into) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0;
    }
  }
  // Sends what the peer takes now; the rest waits for the next pump.
  static void Flush(int fd, std::string& bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.erase(0, static_cast<std::size_t>(n));
    }
  }

  void Note(Link& link, const std::string& in) {
    if (link.headSeen) return;
    link.head += in;
    const auto end = link.head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    link.headSeen = true;
    link.post = link.head.starts_with("POST ");
    if (link.post) ++posts;
    if (const auto cookie = tessera::testing::ScriptedRtspServer::Header(link.head.substr(0, end + 2), "x-sessioncookie"))
      cookies.push_back(*cookie);
  }

  // One piece at a time: the next goes only once the last has left, so that each arrives on its own.
  void ReleasePiece(Link& link, std::chrono::steady_clock::time_point now) {
    const std::size_t size = kPieceSizes[next_ % kPieceSizes.size()];
    const bool quiet = now - link.lastArrival > std::chrono::milliseconds(200);
    if (link.pending.empty() || (link.pending.size() < size && !quiet)) return;
    const std::size_t n = std::min(size, link.pending.size());
    link.toClient = link.pending.substr(0, n);
    link.pending.erase(0, n);
    bodyBytes_ += n;
    if (n == size) {
      piecesSent.push_back(n);
      ++next_;
    }
    Flush(link.client, link.toClient);
  }

  std::uint16_t serverPort_;
  int listen_ = -1;
  std::vector<Link> links_;
  std::size_t next_ = 0;
  std::size_t bodyBytes_ = 0;
};

class ClipSession : public ZelvoRtspCommandHandler {
 public:
  ClipSession() : ZelvoRtspCommandHandler(1, 0, 0, nullptr) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t, MediaCodecId, int, std::uint32_t, std::int64_t, std::int64_t) override {
    frames.emplace_back(videoBuffer.Data(), videoBuffer.Data() + length);
  }
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  void Pass(tessera::platform::ManualClock& clock, ipcam::CCurlHttpRequestExe& executor) {
    executor.Perform();
    ipcam::GetDelayedExecutor().RunPosted();
    // On the moved clock the loop only polls; a pass that found nothing ready waits as long in real time
    // as the clock moves, so that the camera's real-time clip and the moved clock keep pace.
    auto& loop = tessera::platform::GetEventLoop();
    loop.RunOnce(tessera::platform::SteadyNow());
    if (loop.LastReadyCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ipcam::GetDelayedExecutor().RunDue();
    if (IsRtspErrorCode(lastError.code)) errors.push_back(lastError.text);
    lastError.Clear();
    clock.Advance(std::chrono::milliseconds(5));
  }

  std::vector<Bytes> frames;
  std::vector<std::string> errors;

 private:
};

TEST(TunnelPieces, FramesCutIntoAnyPiecesAndAnEndedPostStillDecodeToTheClip) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  std::string pattern = (fs::temp_directory_path() / "tessera-pieces-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  struct Cleanup {
    std::string folder;
    ~Cleanup() { fs::remove_all(folder); }
  } cleanup{pattern};
  const std::string clip = pattern + "/busy.h264";
  ASSERT_TRUE(MakeBusyClip(clip));
  const auto source = tessera::testing::DecodeFrameHashes(clip);
  ASSERT_TRUE(source && !source->empty());
  tessera::testing::MediaServerOptions options;
  options.clip = clip;
  options.loop = true;
  tessera::testing::MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  PieceRelay relay(server.Port());

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  ipcam::GetDelayedExecutor().Reset();
  ipcam::CCurlHttpRequestExe executor;
  ClipSession session;
  ASSERT_EQ(session.uri.Parse("rtsp://127.0.0.1:" + std::to_string(relay.Port()) + "/Profile_0_0"), 0);
  session.SetTransportType(transport::ETransportType::RtspHttp);
  session.Connect();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (session.frames.size() < kFramesWanted && session.errors.empty() && std::chrono::steady_clock::now() < deadline) {
    relay.Pump();
    session.Pass(clock, executor);
  }
  EXPECT_TRUE(session.errors.empty()) << session.errors.front();
  ASSERT_GE(session.frames.size(), kFramesWanted);
  EXPECT_TRUE(relay.postEnded);

  bool done = false;
  session.Teardown([&done](int code, const std::string& text) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "Stream Torndown");
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) {
    relay.Pump();
    session.Pass(clock, executor);
  }
  EXPECT_TRUE(done) << "the TEARDOWN went out on a new POST and was answered";
  EXPECT_EQ(relay.posts, 2);
  ASSERT_GE(relay.cookies.size(), 3u);
  for (const auto& cookie : relay.cookies) EXPECT_EQ(cookie, relay.cookies.front());
  for (const std::size_t size : kPieceSizes) {
    EXPECT_GE(std::count(relay.piecesSent.begin(), relay.piecesSent.end(), size), 2) << size;
  }

  const std::string path = pattern + "/received.h264";
  tessera::testing::AnnexBFile file(path);
  for (const auto& frame : session.frames) file.AddFrame(frame);
  file.Close();
  const auto received = tessera::testing::DecodeFrameHashes(path);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->size(), session.frames.size()) << "one picture a frame";
  const auto span = tessera::testing::MatchSourceSpan(*received, *source, true);
  EXPECT_TRUE(span.matches) << span.mismatch;
  EXPECT_EQ(span.start, 0u) << "from the clip's first picture";
}

}  // namespace
