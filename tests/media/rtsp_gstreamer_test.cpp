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
  // Binding to port 0 lets the kernel pick a free port, which port() reads back, so parallel runs
  // don't collide. Because the socket already listens here, the session's connect can complete
  // before the first Pump accepts it.
  explicit ReorderingRelay(std::uint16_t serverPort) : serverPort_(serverPort) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listen_, 1);
  }
  // The pairs' UDP sockets are closed here and not by Pair itself, which lets Pair be moved into
  // the vector without closing anything. Descriptors still at -1 are skipped, as when no client
  // ever connected.
  ~ReorderingRelay() {
    for (int fd : {listen_, client_, server_}) {
      if (fd >= 0) close(fd);
    }
    for (const auto& pair : pairs_) {
      close(pair.rtp);
      close(pair.rtcp);
    }
  }
  // Valid from construction on, and different from the server's port: the test puts this one into
  // the session's URI.
  std::uint16_t port() const { return LocalPort(listen_); }
  // Packets that went out behind a later one: two for a full group of four, none for a group
  // flushed by idleness.
  int reordered = 0;
  int duplicated = 0;
  std::vector<std::string> requests;  // as the session sent them

  // Does one non-blocking round of forwarding on the caller's thread, so the test must call it
  // between the session's passes, teardown included, or nothing moves in either direction. One
  // client connection is accepted in the relay's lifetime.
  void Pump() {
    if (client_ < 0) {
      client_ = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
      if (client_ < 0) return;
      server_ = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = LoopbackAddress(serverPort_);
      connect(server_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      // The connect above blocks until the server has accepted the connection; only then does the
      // socket become non-blocking. Read loops until recv has nothing more, so a blocking socket
      // would hang the whole test there.
      fcntl(server_, F_SETFL, O_NONBLOCK);
    }
    // Bytes gather in the two buffers and leave them only as whole messages. A SETUP split over
    // several TCP segments is therefore complete before its ports are looked for.
    Read(client_, fromClient_);
    Read(server_, fromServer_);
    while (auto message = TakeMessage(fromClient_)) Send(server_, RewriteRequest(*message));
    while (auto message = TakeMessage(fromServer_)) Send(client_, RewriteReply(*message));
    // Runs after the RTSP messages, so a pair created by a SETUP in this round is already polled.
    for (auto& pair : pairs_) Relay(pair);
  }

 private:
  // One SETUP's worth of UDP. rtp and rtcp are the relay's own sockets, whose ports the server is
  // told; clientRtp and clientRtcp are the ports the session really listens on. held keeps fewer
  // than four packets between rounds.
  struct Pair {
    int rtp;
    int rtcp;
    std::uint16_t clientRtp;
    std::uint16_t clientRtcp;
    std::vector<Bytes> held;
    int idlePumps = 0;
  };

  // Appends whatever is ready. A closed connection (0) and an empty socket (-1) both end the loop,
  // and neither is reported.
  static void Read(int fd, std::string& into) {
    char chunk[16384];
    ssize_t n = 0;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) into.append(chunk, static_cast<std::size_t>(n));
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would end
  // the test process.
  static void Send(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Cuts one RTSP message off the front, header and body, or returns nothing and leaves the buffer
  // as it was. With the blank line found at 100 and a Content-Length of 50, the message is 100 + 4
  // + 50 = 154 bytes. It understands text messages only, so the relay fits sessions whose media
  // travels over UDP, not interleaved.
  static std::optional<std::string> TakeMessage(std::string& buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t total = end + 4;
    // The two extra characters keep the line end of the last header line, so Header sees complete
    // lines.
    if (const auto length = tessera::testing::ScriptedRtspServer::Header(buffer.substr(0, end + 2), "Content-Length")) {
      total += std::stoul(*length);
    }
    if (buffer.size() < total) return std::nullopt;
    std::string message = buffer.substr(0, total);
    buffer.erase(0, total);
    return message;
  }
  // Finds the client's port pair and, through at and length, the stretch of text to replace. For
  // "client_port=5000-5001" that is 12 + 9 = 21 characters. A message without the field, or with a
  // single port and no dash, gives nullopt; at and length are then not to be used.
  static std::optional<std::pair<std::uint16_t, std::uint16_t>> Ports(const std::string& text, std::size_t& at,
                                                                      std::size_t& length) {
    at = text.find("client_port=");
    if (at == std::string::npos) return std::nullopt;
    // 12 is the length of "client_port=".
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
  // Made non-blocking for the same reason as the TCP sockets: Relay drains it until recv fails.
  static int UdpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
  }
  std::string RewriteRequest(std::string message) {
    // Recorded before the ports are replaced, so the test's checks see the session's own text.
    requests.push_back(message);
    std::size_t at = 0, length = 0;
    if (const auto ports = Ports(message, at, length)) {
      // Both sockets are bound before their ports go into the request, so the server's first
      // datagrams already find a receiver.
      Pair pair{UdpSocket(), UdpSocket(), ports->first, ports->second, {}, 0};
      message.replace(at, length,
                      "client_port=" + std::to_string(LocalPort(pair.rtp)) + "-" + std::to_string(LocalPort(pair.rtcp)));
      pairs_.push_back(std::move(pair));
    }
    return message;
  }
  std::string RewriteReply(std::string message) {
    std::size_t at = 0, length = 0;
    // The reply is matched to the newest pair, which is right as long as a SETUP is answered
    // before the next one is sent. The session gets back the ports it asked for. The rest of the
    // reply, including any server port, stays unchanged, so what the session sends over UDP does
    // not pass through the relay.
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
    // Large enough for the largest UDP datagram, so none is cut short.
    std::uint8_t datagram[65536];
    ssize_t n = 0;
    bool any = false;
    while ((n = recv(pair.rtp, datagram, sizeof datagram, 0)) > 0) {
      pair.held.emplace_back(datagram, datagram + n);
      any = true;
      if (pair.held.size() == 4) {
        // Indices into the held group: packets 10 11 12 13 leave as 11 10 13 12 10. They are sent
        // from the relay's RTP socket, so that is the source port the session sees.
        for (int i : {1, 0, 3, 2, 0}) SendTo(pair.rtp, pair.clientRtp, pair.held[static_cast<std::size_t>(i)]);
        reordered += 2;
        ++duplicated;
        pair.held.clear();
      }
    }
    // RTCP is passed on at once and in order; it neither fills a group nor resets the idle count.
    while ((n = recv(pair.rtcp, datagram, sizeof datagram, 0)) > 0) {
      SendTo(pair.rtcp, pair.clientRtcp, Bytes(datagram, datagram + n));
    }
    // Counts the rounds in a row without an RTP packet. At the sixth, an unfinished group goes out
    // in its original order; otherwise the last one to three packets of the stream would stay here
    // and the final picture would be incomplete.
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
  // Bytes read but not yet forwarded, one buffer for each direction, because a read may end in the
  // middle of a message or hold several.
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

// The session under test with its callbacks turned into recordings. frames, types, codecs and
// timesMs grow together, so one index describes one frame in all four, in the order of delivery.
class ClipSession : public ZelvoRtspCommandHandler {
 public:
  explicit ClipSession(ipcam::IErrorStatus* listener) : ZelvoRtspCommandHandler(1, 0, 0, listener) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t type, MediaCodecId codec, int, std::uint32_t, std::int64_t seconds,
                    std::int64_t microseconds) override {
    // The callback passes only a length; the bytes are in the handler's videoBuffer. They are
    // copied because the checks run long after the callback has returned.
    frames.emplace_back(videoBuffer.Data(), videoBuffer.Data() + length);
    types.push_back(type);
    codecs.push_back(codec);
    // Seconds and microseconds become one number that can be compared: 2 s and 500000 us give 2500
    // ms.
    timesMs.push_back(seconds * 1000 + microseconds / 1000);
  }
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  // The tunnel's HTTP transfers run on the libcurl executor, which the loop drives beside the session.
  void Pass(tessera::platform::ManualClock& clock, ipcam::CCurlHttpRequestExe* executor = nullptr) {
    auto& loop = tessera::platform::GetEventLoop();
    if (executor) {
      // Transfers go first and the work they posted runs next, so the event loop below already
      // sees the results in this same pass. Work with a due time follows after the loop.
      executor->Perform();
      ipcam::GetDelayedExecutor().RunPosted();
    }
    // On the moved clock the loop only polls; a pass that found nothing ready waits as long in real time
    // as the clock moves, so that the camera's real-time clip and the moved clock keep pace.
    loop.RunOnce(tessera::platform::SteadyNow());
    if (loop.LastReadyCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (executor) ipcam::GetDelayedExecutor().RunDue();
    // lastError holds a single value, which is read once per pass and then cleared. Without the
    // clearing, one error or notice would be recorded again in each later pass.
    if (IsRtspErrorCode(lastError.code)) errors.push_back(lastError.text);
    if (IsInformationalRtspCode(lastError.code)) notices.push_back(lastError.text);
    lastError.Clear();
    clock.Advance(std::chrono::milliseconds(5));
  }

  std::vector<Bytes> frames;
  std::vector<std::uint8_t> types;
  std::vector<MediaCodecId> codecs;
  std::vector<std::int64_t> timesMs;
  std::vector<std::string> errors;
  std::vector<std::string> notices;

 private:
};

// One run of the transport test. name becomes the test's suffix, and reorder puts the relay in
// between, which has an effect on media only with UDP.
struct Case {
  const char* name;
  transport::ETransportType type;
  bool digest;
  bool reorder;
};

class RtspGstreamerTest : public ::testing::TestWithParam<Case> {};

// Plays the clip once through the chosen transport, tears the session down, then compares
// pictures. The recorded frames are written to a file and decoded, so a lost, doubled or damaged
// frame shows up as a different hash or count.
TEST_P(RtspGstreamerTest, DeliveredFramesDecodeToTheClipsPictures) {
  const Case& c = GetParam();
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto expected = tessera::testing::DecodeFrameHashes(tessera::testing::TestClipWithBFrames());
  ASSERT_TRUE(expected && !expected->empty());

  MediaServerOptions options;
  options.clip = tessera::testing::TestClipWithBFrames();
  if (c.digest) {
    // The same user and password go into the session's URI further down; the two places must be
    // changed together.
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

  // The clock, the executor and the recorder are declared before the session, so they are
  // destroyed after it and stay valid for as long as it may use them.
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  const bool tunnelled =
      c.type == transport::ETransportType::RtspHttp || c.type == transport::ETransportType::RtspHttps;
  // Stays null for plain UDP and TCP, and Pass then leaves out the steps for HTTP transfers.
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
  // The loop ends by silence and not by a count alone: quietSince restarts whenever the number of
  // frames has changed.
  std::size_t lastCount = 0;
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (relay) relay->Pump();
    session.Pass(clock, executor.get());
    if (session.frames.size() != lastCount) {
      lastCount = session.frames.size();
      quietSince = std::chrono::steady_clock::now();
    }
    // For a clip of 90 pictures the wait can end from 88 frames on, once half a second has brought
    // no further frame. The subtraction is unsigned, so the clip needs more pictures than may
    // wait.
    if (lastCount >= expected->size() - kPicturesThatMayWait &&
        std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
      break;
    }
    // Leaving at the first error lets the expectation below report it now and not after the full
    // 20 seconds.
    if (!session.errors.empty()) break;
  }
  // GoogleTest evaluates the streamed text only when the expectation fails, so front() is not
  // called on an empty vector.
  EXPECT_TRUE(session.errors.empty()) << session.errors.front();
  // Comparing the whole list also rules out a second choice: a session that fell back to another
  // transport would have recorded more than one type, or a different one.
  EXPECT_EQ(selected.types, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.type)});
  EXPECT_TRUE(selected.errors.empty()) << selected.errors.front();
  ASSERT_FALSE(session.notices.empty());
  EXPECT_EQ(session.notices.front(), "HandleRtspSetupState: Using 1920x1080, Video buffer initial size set to 466560");

  bool done = false;
  // done is captured by reference and must outlive the callback's use. The passes below carry the
  // request out and the answer in.
  session.Teardown([&done](int code, const std::string& text) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "Stream Torndown");
    done = true;
  });
  // 400 passes move the clock by 400 * 5 ms = 2 s at most. The relay has to be pumped here too, or
  // TEARDOWN would never reach the server.
  for (int i = 0; i < 400 && !done; ++i) {
    if (relay) relay->Pump();
    session.Pass(clock, executor.get());
  }
  EXPECT_TRUE(done);

  ASSERT_FALSE(session.frames.empty());
  EXPECT_EQ(session.types.front(), kFrameTypeI);
  std::string pattern = (fs::temp_directory_path() / "tessera-frames-XXXXXX").string();
  // mkdtemp replaces the six X in place, so from here on pattern holds the real directory's name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path received = fs::path(pattern) / "received.h264";
  tessera::testing::AnnexBFile file(received.string());
  for (const auto& frame : session.frames) file.AddFrame(frame);
  // Closed before decoding, so that FFmpeg reads a complete file.
  file.Close();
  // The same number of the clip's own access units, cut from it by FFmpeg: the delivered frames must
  // decode to exactly what they decode to (a cut through B pictures changes the last pictures shown).
  const fs::path cut = fs::path(pattern) / "cut.h264";
  // "-c copy" keeps the coded pictures as they are, and the bitstream filter turns the container's
  // length prefixes into start codes, which makes the cut comparable with the received file.
  ASSERT_TRUE(tessera::camera::RunForOutput({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                             "-y", "-i", tessera::testing::TestClipWithBFrames(), "-c", "copy",
                                             "-frames:v", std::to_string(session.frames.size()), "-bsf:v",
                                             "h264_mp4toannexb", "-f", "h264", cut.string()}));
  const auto decoded = tessera::testing::DecodeFrameHashes(received.string());
  const auto decodedCut = tessera::testing::DecodeFrameHashes(cut.string());
  // Both files have been decoded by now; removing them before the checks means a failed one leaves
  // nothing behind.
  fs::remove_all(pattern);
  ASSERT_TRUE(decoded && decodedCut);
  EXPECT_EQ(*decoded, *decodedCut);
  EXPECT_EQ(session.frames.size(), decoded->size()) << "one frame per picture";
  EXPECT_GE(session.frames.size(), expected->size() - kPicturesThatMayWait);
  // Apart from the end of the cut, the pictures are the clip's from its first on.
  const std::size_t settled = std::min(decoded->size(), expected->size() - 2 * kPicturesThatMayWait);
  // Only the settled part is compared: with 90 pictures in the clip and 88 decoded, that is
  // min(88, 90 - 4) = 86. The clip must have at least four pictures for this unsigned subtraction.
  const auto span = tessera::testing::MatchSourceSpan(
      std::vector<std::string>(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(settled)),
      *expected, false);
  EXPECT_TRUE(span.matches) << span.mismatch;
  EXPECT_EQ(span.start, 0u);
  if (relay) {
    // Shows that the relay really disturbed the stream; with fewer than four RTP packets in a row
    // the test would otherwise pass without having tried anything.
    EXPECT_GT(relay->reordered, 0);
    EXPECT_GT(relay->duplicated, 0);
    std::vector<std::string> methods;
    for (const auto& request : relay->requests) {
      methods.push_back(tessera::testing::ScriptedRtspServer::Method(request));
      EXPECT_EQ(tessera::testing::ScriptedRtspServer::Header(request, "User-Agent"),
                "vrel (LIVE555 Streaming Media v2016.11.28)");
    }
    // The exact sequence: a repeated SETUP or any further request during playback fails here.
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));
  }
}

// The lambda uses the case's name as the test name, so names must be unique and consist of
// letters, digits and underscores.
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

// --- H.265, JPEG and MPEG-4 Visual: each clip through the session as its own RTP payload format. ---

enum class ClipCodec { kH265, kJpeg, kMpeg4 };

// One run of the codec test. bFrames picks between the two H.265 clips and also decides whether B
// pictures are expected at all; parameterSetsInBand is handed to the server.
struct CodecCase {
  const char* name;
  ClipCodec codec;
  bool bFrames;
  bool parameterSetsInBand;
  transport::ETransportType type;
  bool reorder;
};

// The units of an Annex-B frame, without start codes.
std::vector<Bytes> AnnexBUnits(const Bytes& frame) {
  // Only four-byte start codes divide units; a three-byte one stays inside its unit. A frame that
  // doesn't begin with a start code gives an empty list, which the caller treats as a failure. For
  // example, 00 00 00 01 40 01 00 00 00 01 42 gives {40 01} and {42}.
  std::vector<Bytes> units;
  const auto startsAt = [&frame](std::size_t at) {
    return at + 4 <= frame.size() && frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 0 && frame[at + 3] == 1;
  };
  if (!startsAt(0)) return units;
  for (std::size_t i = 0; i < frame.size();) {
    // The search for the next start code begins behind the current one. startsAt has proved that
    // these four bytes exist, so i + 4 never passes the end.
    std::size_t end = i + 4;
    while (end < frame.size() && !startsAt(end)) ++end;
    units.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(i + 4),
                       frame.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return units;
}

// The clip's packets in decoding order: whether each is a key picture, and how many are B pictures.
struct ClipPictures {
  // Indexed by packet, and so comparable by position with the delivered frames.
  std::vector<bool> key;
  std::size_t bPictures = 0;
};

// Asks ffprobe twice, since the key flag belongs to packets and the picture type to decoded
// frames. If either run fails, there is no result.
std::optional<ClipPictures> ProbeClip(const std::string& clip) {
  const auto packets =
      tessera::camera::RunForOutput({"/usr/bin/ffprobe", "-hide_banner", "-loglevel", "error", "-select_streams", "v",
                                     "-show_entries", "packet=flags", "-of", "csv=p=0", clip});
  const auto frames =
      tessera::camera::RunForOutput({"/usr/bin/ffprobe", "-hide_banner", "-loglevel", "error", "-select_streams", "v",
                                     "-show_entries", "frame=pict_type", "-of", "csv=p=0", clip});
  if (!packets || !frames) return std::nullopt;
  ClipPictures pictures;
  std::size_t at = 0;
  // One line per packet, with a K among its flags when it is a key picture. A last line counts
  // only if it ends in a newline.
  for (std::size_t end; (end = packets->find('\n', at)) != std::string::npos; at = end + 1) {
    pictures.key.push_back(packets->substr(at, end - at).find('K') != std::string::npos);
  }
  for (std::size_t i = 0; i < frames->size(); ++i) {
    // Counts a B only at the start of a line, where the picture type stands: "I\nB\nP\n" gives
    // one.
    if ((*frames)[i] == 'B' && (i == 0 || (*frames)[i - 1] == '\n')) ++pictures.bPictures;
  }
  return pictures;
}

class CodecGstreamerTest : public ::testing::TestWithParam<CodecCase> {};

// Same route as the transport test, but the result is compared with the clip itself, and
// afterwards each frame's type, time and byte layout are checked against what ffprobe says.
TEST_P(CodecGstreamerTest, DeliveredFramesDecodeToTheClipsPicturesWithTheirTypes) {
  const CodecCase& c = GetParam();
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  using tessera::camera::Codec;
  const std::string clip = c.codec == ClipCodec::kH265   ? (c.bFrames ? tessera::testing::TestClipH265WithBFrames()
                                                                      : tessera::testing::TestClipH265())
                           : c.codec == ClipCodec::kJpeg ? tessera::testing::TestClipJpeg()
                                                         : tessera::testing::TestClipMpeg4();
  const Codec codec = c.codec == ClipCodec::kH265   ? Codec::kH265
                      : c.codec == ClipCodec::kJpeg ? Codec::kJpeg
                                                    : Codec::kMpeg4;
  // Server, session and test have separate enumerations for a codec, so the same choice is made
  // for each; a new codec needs an entry in all of these selections.
  const MediaCodecId codecId = c.codec == ClipCodec::kH265   ? kCodecH265
                               : c.codec == ClipCodec::kJpeg ? kCodecJpeg
                                                             : kCodecMpeg4;
  const char* extension = c.codec == ClipCodec::kH265 ? ".h265" : c.codec == ClipCodec::kJpeg ? ".mjpeg" : ".m4v";
  const auto expected = tessera::testing::DecodeFrameHashes(clip);
  const auto pictures = ProbeClip(clip);
  ASSERT_TRUE(expected && !expected->empty() && pictures);
  // The checks below use a picture's number as an index into key, which works only with one packet
  // per picture.
  ASSERT_EQ(pictures->key.size(), expected->size());

  MediaServerOptions options;
  options.codecs = {codec};
  options.clip = clip;
  options.clipCodec = codec;
  options.parameterSetsInBand = c.parameterSetsInBand;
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
  SelectionRecorder selected;
  ClipSession session(&selected);
  ASSERT_EQ(session.uri.Parse("rtsp://127.0.0.1:" + std::to_string(port) + "/Profile_0_0"), 0);
  session.SetTransportType(c.type);
  session.Connect();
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
    // The clip plays once: a second without frames after some came is its end.
    if (lastCount > 0 && std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(1)) break;
    if (!session.errors.empty()) break;
  }
  EXPECT_TRUE(session.errors.empty()) << session.errors.front();

  ASSERT_FALSE(session.frames.empty());
  // More frames than pictures would mean that a picture was split or delivered twice.
  ASSERT_LE(session.frames.size(), expected->size());
  std::string pattern = (fs::temp_directory_path() / "tessera-frames-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path received = fs::path(pattern) / (std::string("received") + extension);
  tessera::testing::AnnexBFile file(received.string());
  for (const auto& frame : session.frames) file.AddFrame(frame);
  file.Close();
  const auto decoded = tessera::testing::DecodeFrameHashes(received.string());
  fs::remove_all(pattern);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), session.frames.size()) << "one frame per picture";
  // The pictures are the clip's from its first on (a clip with B pictures may end on pictures that
  // wait for their successors). Through the relay the stream's very first packet comes after the second,
  // which the receiver's order starts from: the pictures then start at the clip's next key picture.
  const std::size_t settled = std::min(decoded->size(), expected->size() - 2 * kPicturesThatMayWait);
  const auto span = tessera::testing::MatchSourceSpan(
      std::vector<std::string>(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(settled)), *expected,
      false);
  ASSERT_TRUE(span.matches) << span.mismatch;
  if (c.reorder) {
    EXPECT_TRUE(pictures->key[span.start]) << span.start;
  } else {
    EXPECT_EQ(span.start, 0u);
  }
  // Pictures skipped at the start are added back: 60 frames starting at picture 30 count as 90,
  // and a 90-picture clip needs 88.
  EXPECT_GE(session.frames.size() + span.start, expected->size() - kPicturesThatMayWait);

  std::size_t bFrames = 0;
  for (std::size_t k = 0; k < session.frames.size(); ++k) {
    const Bytes& frame = session.frames[k];
    EXPECT_EQ(session.codecs[k], codecId);
    // Checks both directions: a key picture must be marked I, and nothing else may be. The offset
    // aligns frame k with the clip when the stream was joined at a later key picture.
    EXPECT_EQ(session.types[k] == kFrameTypeI, pictures->key[span.start + k]) << "frame " << k;
    if (session.types[k] == kFrameTypeB) ++bFrames;
    if (k > 0) {
      // Equal times are allowed; going backwards is not.
      EXPECT_GE(session.timesMs[k], session.timesMs[k - 1]) << "frame " << k;
    }
    if (c.codec == ClipCodec::kJpeg) {
      ASSERT_GE(frame.size(), 4u);
      // A JPEG image begins with the marker FF D8 and ends with FF D9, so a frame cut short or
      // with bytes added at the end fails here.
      EXPECT_EQ((Bytes{frame[0], frame[1], frame[frame.size() - 2], frame.back()}), (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    } else if (c.codec == ClipCodec::kH265) {
      // Key frames: VPS, SPS and PPS once each, then the slices; no SEI anywhere.
      const std::vector<Bytes> units = AnnexBUnits(frame);
      ASSERT_FALSE(units.empty()) << "frame " << k;
      std::vector<int> types;
      // H.265 keeps the unit type in the six bits below the top bit of the first byte: 0x40 >> 1 =
      // 32, a VPS.
      for (const Bytes& unit : units) types.push_back((unit[0] >> 1) & 0x3F);
      if (session.types[k] == kFrameTypeI) {
        // Three parameter sets and at least one slice. This also holds when the server sends no
        // sets in the stream, so the session has to put them in front itself.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ((std::vector<int>(types.begin(), types.begin() + 3)), (std::vector<int>{32, 33, 34}))
            << "frame " << k;
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0, 0, 0, 1, 0x40, 0x01}));
      }
      // Slice types end at 21, while parameter sets start at 32 and SEI is 39 or 40. The limit
      // thus catches a repeated parameter set as well as an SEI.
      for (std::size_t u = session.types[k] == kFrameTypeI ? 3 : 0; u < types.size(); ++u) {
        EXPECT_LE(types[u], 21) << "frame " << k << " unit " << u;
      }
    } else {
      // An I-VOP goes with the configuration in front; a P-VOP as it came.
      ASSERT_GE(frame.size(), 5u);
      // The MPEG-4 Visual start code of a VOP; a P frame has to begin with it directly, without
      // configuration in front.
      const Bytes vopStart = {0, 0, 1, 0xB6};
      if (session.types[k] == kFrameTypeI) {
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 1, 0xB0})) << "frame " << k;
      } else {
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), vopStart) << "frame " << k;
        EXPECT_EQ(session.types[k], kFrameTypeP) << "frame " << k;
      }
    }
  }
  if (c.bFrames) {
    EXPECT_GT(bFrames, 0u);
    // An upper bound and not an equality, because B pictures at the end of the clip, or before the
    // picture the session started from, may not have been delivered.
    EXPECT_LE(bFrames, pictures->bPictures);
  } else {
    EXPECT_EQ(bFrames, 0u);
  }
  if (relay) {
    EXPECT_GT(relay->reordered, 0);
    EXPECT_GT(relay->duplicated, 0);
  }
}

// The cases pair each codec with interleaved TCP and with UDP, and vary whether the parameter sets
// travel in the stream, so that both sources of the configuration are exercised.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecGstreamerTest,
    ::testing::Values(
        CodecCase{"H265InterleavedTcp", ClipCodec::kH265, false, true, transport::ETransportType::RtspTcp, false},
        CodecCase{"H265SetsOnlyInTheSdpUdp", ClipCodec::kH265, false, false, transport::ETransportType::RtspUdp, false},
        CodecCase{"H265BFramesUdpReorderedAndDuplicated", ClipCodec::kH265, true, true,
                  transport::ETransportType::RtspUdp, true},
        CodecCase{"H265BFramesInterleavedTcp", ClipCodec::kH265, true, true, transport::ETransportType::RtspTcp, false},
        CodecCase{"JpegInterleavedTcp", ClipCodec::kJpeg, false, true, transport::ETransportType::RtspTcp, false},
        CodecCase{"JpegUdpReorderedAndDuplicated", ClipCodec::kJpeg, false, true, transport::ETransportType::RtspUdp,
                  true},
        CodecCase{"Mpeg4ConfigOnlyInTheSdpInterleavedTcp", ClipCodec::kMpeg4, false, false,
                  transport::ETransportType::RtspTcp, false},
        CodecCase{"Mpeg4ConfigInBandUdpReorderedAndDuplicated", ClipCodec::kMpeg4, false, true,
                  transport::ETransportType::RtspUdp, true}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

}  // namespace
