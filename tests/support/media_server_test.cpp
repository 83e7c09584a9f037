// The media server seen through independent clients (FFmpeg for media, a bare socket for the RTSP
// answers), so that tests of our own client can trust what it serves.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/frame_hashes.h"
#include "support/loopback.h"
#include "support/media_server.h"

namespace tessera::testing {
namespace {

MediaServerOptions Replay(const std::string& clip) {
  MediaServerOptions options;
  options.clip = clip;
  return options;
}

// The status line and headers of the answer to one request on a new connection.
std::string AskOnce(uint16_t port, const std::string& request) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  std::string answer;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(socket, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char chunk[2048];
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(socket);
  return answer;
}

TEST(MediaServer, EveryTransportDeliversTheWholeClip) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto source = DecodeFrameHashes(TestClip());
  ASSERT_TRUE(source && source->size() == 75u) << TestClip();
  // Each client gets its own looped replay from the first picture and stops after the clip's count: at the
  // end of a clip that ends, FFmpeg over UDP reads the RTCP port before the RTP port, so a BYE that comes
  // while it lags stops it before the last picture's packets.
  MediaServerOptions options = Replay(TestClip());
  options.loop = true;
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  for (const std::string transport : {"tcp", "udp", "http"}) {
    // Any path is served, as the cameras answer one per profile.
    const auto received = ReceiveWithFfmpeg(server.Url("Profile_1_0"), transport, static_cast<int>(source->size()));
    ASSERT_TRUE(received) << transport;
    const SourceSpan span = MatchSourceSpan(*received, *source, false);
    EXPECT_TRUE(span.matches) << transport << ": " << span.mismatch;
    EXPECT_EQ(span.start, 0u) << transport;
    EXPECT_EQ(span.count, source->size()) << transport;
  }
}

TEST(MediaServer, BPicturesArriveInTheirOwnOrder) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto source = DecodeFrameHashes(TestClipWithBFrames());
  ASSERT_TRUE(source && source->size() == 75u);
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Replay(TestClipWithBFrames()), &error)) << error;
  const auto received = ReceiveWithFfmpeg(server.Url(), "tcp");
  ASSERT_TRUE(received);
  const SourceSpan span = MatchSourceSpan(*received, *source, false);
  EXPECT_TRUE(span.matches) << span.mismatch;
  EXPECT_EQ(span.count, source->size());
}

TEST(MediaServer, DigestGuardsEveryRequest) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  MediaServer server;
  std::string error;
  MediaServerOptions options = Replay(TestClip());
  options.user = "viewer";
  options.password = "-p@ss:w0rd";
  ASSERT_TRUE(server.Start(options, &error)) << error;

  const std::string describe = "DESCRIBE " + server.Url() + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
  const std::string refused = AskOnce(server.Port(), describe);
  EXPECT_TRUE(refused.starts_with("RTSP/1.0 401")) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Digest "), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Basic"), std::string::npos) << refused;

  EXPECT_FALSE(ReceiveWithFfmpeg(server.Url("Profile_0_0", "viewer", "wrong"), "tcp"));
  const auto received = ReceiveWithFfmpeg(server.Url("Profile_0_0", "viewer", "-p%40ss%3Aw0rd"), "tcp");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size(), 75u);
}

TEST(MediaServer, ASharedLoopJoinsLateClientsAtAnIdrPicture) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const auto source = DecodeFrameHashes(TestClip());
  ASSERT_TRUE(source);
  MediaServer server;
  std::string error;
  MediaServerOptions options = Replay(TestClip());
  options.loop = true;
  options.shared = true;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  // Two clients one after the other on the one pipeline; 100 frames are more than the clip's 75, so each
  // sees it start over.
  for (const char* name : {"first", "second"}) {
    const auto received = ReceiveWithFfmpeg(server.Url(), "tcp", 100);
    ASSERT_TRUE(received) << name;
    const SourceSpan span = MatchSourceSpan(*received, *source, true);
    EXPECT_TRUE(span.matches) << name << ": " << span.mismatch;
    EXPECT_EQ(span.start % 25, 0u) << name;
    EXPECT_EQ(span.count, 100u) << name;
  }
}

TEST(MediaServer, ServesTheProfilePathsAndTheOnesAskedFor) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  MediaServerOptions options = Replay(TestClip());
  options.extraPaths = {"live/main"};
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  const struct {
    std::string path;
    bool served;
  } cases[] = {{"Profile_0_0", true}, {"Profile_15_15", true}, {"live/main", true},
               {"Profile_16_0", false}, {"Profile_0", false}, {"live", false}};
  for (const auto& c : cases) {
    const std::string answer = AskOnce(
        server.Port(), "DESCRIBE " + server.Url(c.path) + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
    if (!c.served) {
      EXPECT_TRUE(answer.starts_with("RTSP/1.0 404")) << c.path << ": " << answer;
      continue;
    }
    EXPECT_TRUE(answer.starts_with("RTSP/1.0 200")) << c.path << ": " << answer;
    // The client's SETUP goes below the base, so it must be the path asked for.
    EXPECT_NE(answer.find("Content-Base: " + server.Url(c.path) + "/\r\n"), std::string::npos) << answer;
  }
}

// The picture types of an H.264 file in output order, one letter each, as FFmpeg's prober reads them.
std::string PictureTypes(const std::string& path) {
  const auto listed = camera::RunForOutput({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "frame=pict_type", "-of", "csv=p=0", path});
  std::string types;
  if (listed)
    for (const char c : *listed)
      if (c == 'I' || c == 'P' || c == 'B') types += c;
  return types;
}

TEST(MediaServer, TheGeneratedPatternKeepsItsGroupOfPictures) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // An IDR picture every 10, each alone in its access unit; two B pictures between references when asked.
  const struct {
    int bframes;
    std::string types;
  } cases[] = {{0, "IPPPPPPPPPIPPPPPPPPPIPPPPPPPPP"}, {2, "IBBPBBPBBPIBBPBBPBBPIBBPBBPBBP"}};
  for (const auto& c : cases) {
    MediaServerOptions options;
    options.gop = 10;
    options.bframes = c.bframes;
    MediaServer server;
    std::string error;
    ASSERT_TRUE(server.Start(options, &error)) << error;
    const std::string out = ::testing::TempDir() + "pattern-" + std::to_string(getpid()) + ".h264";
    ASSERT_TRUE(ReceiveWithFfmpegInto(out, server.Url(), "tcp", 30));
    // A client joins the pattern at its first picture, so the run starts with the IDR picture.
    EXPECT_EQ(PictureTypes(out), c.types) << c.bframes << " B pictures";
    std::remove(out.c_str());
  }
}

// One RTSP connection read by hand: requests, the heads of their answers, and the interleaved packets.
class InterleavedClient {
 public:
  explicit InterleavedClient(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = LoopbackAddress(port);
    connected_ = connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~InterleavedClient() { close(socket_); }

  // The answer's head and body; empty when the connection failed.
  std::string Ask(const std::string& request) {
    if (!connected_ || send(socket_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
      return {};
    // Interleaved packets that come before the answer are passed over.
    std::size_t end;
    for (;;) {
      while (TakePacket(nullptr, nullptr)) {
      }
      if (!input_.empty() && input_[0] != '$' && (end = input_.find("\r\n\r\n")) != std::string::npos) break;
      if (!Fill(std::chrono::seconds(10))) return {};
    }
    std::size_t length = 0;
    if (const std::size_t at = input_.find("Content-Length: "); at < end) length = std::stoul(input_.substr(at + 16));
    while (input_.size() < end + 4 + length)
      if (!Fill(std::chrono::seconds(10))) return {};
    std::string answer = input_.substr(0, end + 4 + length);
    input_.erase(0, answer.size());
    return answer;
  }

  // The next packet of the interleaved channel given, waiting until the deadline; false at the deadline.
  bool NextPacket(uint8_t channel, std::chrono::steady_clock::time_point deadline, std::string* packet) {
    for (;;) {
      uint8_t arrived = 0;
      while (TakePacket(&arrived, packet))
        if (arrived == channel) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero() ||
          !Fill(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
        return false;
    }
  }

 private:
  // Takes the whole interleaved packet ("$", channel, 16-bit length, payload) that the input begins with,
  // if it begins with one; its channel and payload to whichever of them is given.
  bool TakePacket(uint8_t* channel, std::string* payload) {
    if (input_.size() < 4 || input_[0] != '$') return false;
    const std::size_t length = static_cast<uint8_t>(input_[2]) << 8 | static_cast<uint8_t>(input_[3]);
    if (input_.size() < 4 + length) return false;
    if (channel != nullptr) *channel = static_cast<uint8_t>(input_[1]);
    if (payload != nullptr) *payload = input_.substr(4, length);
    input_.erase(0, 4 + length);
    return true;
  }

  bool Fill(std::chrono::milliseconds wait) {
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    char chunk[65536];
    const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    input_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int socket_;
  bool connected_ = false;
  std::string input_;
};

// Whether an H.264 RTP packet carries an SPS, alone or first in an aggregate, as the clip's key pictures
// begin.
bool CarriesSps(const std::string& packet) {
  if (packet.size() < 12) return false;
  std::size_t at = 12 + 4 * (static_cast<uint8_t>(packet[0]) & 0x0F);
  if (packet[0] & 0x10) {
    if (packet.size() < at + 4) return false;
    at += 4 + 4 * (static_cast<uint8_t>(packet[at + 2]) << 8 | static_cast<uint8_t>(packet[at + 3]));
  }
  if (packet.size() <= at) return false;
  const int type = packet[at] & 0x1F;
  if (type == 24) return packet.size() > at + 3 && (packet[at + 3] & 0x1F) == 7;
  return type == 7;
}

std::string HeaderValue(const std::string& answer, const std::string& name) {
  const std::size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

TEST(MediaServer, AKeyPhaseSendsTheKeyPicturesAtItsTimeOfTheClock) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  // The clip's key pictures are a second apart, and it loops after three.
  constexpr int kOffsetMs = 200;
  constexpr int kPeriodMs = 1000;
  MediaServerOptions options = Replay(TestClip());
  options.loop = true;
  options.shared = true;
  options.keyPhaseOffsetMs = kOffsetMs;
  options.keyPhasePeriodMs = kPeriodMs;
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;

  InterleavedClient client(server.Port());
  const std::string described =
      client.Ask("DESCRIBE " + server.Url() + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
  ASSERT_TRUE(described.starts_with("RTSP/1.0 200")) << described;
  const std::size_t control = described.find("a=control:", described.find("m=video"));
  ASSERT_NE(control, std::string::npos) << described;
  const std::string track = described.substr(control + 10, described.find_first_of("\r\n", control) - control - 10);
  const std::string setUp =
      client.Ask("SETUP " + HeaderValue(described, "Content-Base") + track +
                 " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  ASSERT_TRUE(setUp.starts_with("RTSP/1.0 200")) << setUp;
  const std::string session = HeaderValue(setUp, "Session").substr(0, HeaderValue(setUp, "Session").find(';'));

  // Plays when the clock is a quarter of a period past the phase asked for: the phases of the key pictures
  // received over the next 3.5 s.
  const auto phaseNow = [] {
    using namespace std::chrono;
    return static_cast<int>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % kPeriodMs);
  };
  int sequence = 3;
  const auto playedPhases = [&] {
    std::vector<int> phases;
    while ((phaseNow() - kOffsetMs - kPeriodMs / 4 + kPeriodMs) % kPeriodMs > 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string played = client.Ask("PLAY " + server.Url() + " RTSP/1.0\r\nCSeq: " + std::to_string(sequence++) +
                                          "\r\nSession: " + session + "\r\n\r\n");
    EXPECT_TRUE(played.starts_with("RTSP/1.0 200")) << played;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    std::string packet;
    while (client.NextPacket(0, deadline, &packet))
      if (CarriesSps(packet)) phases.push_back(phaseNow());
    return phases;
  };

  // The first PLAY starts the pipeline: key pictures sent as the start puts them would miss the phase by a
  // quarter of a period, and ones held back by a delay counted the wrong way round by half a period. The
  // PAUSE pauses the pipeline for about half a period, which moves its pictures by as much when it plays
  // again unless the delay is chosen anew.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      const std::string paused =
          client.Ask("PAUSE " + server.Url() + " RTSP/1.0\r\nCSeq: " + std::to_string(sequence++) +
                     "\r\nSession: " + session + "\r\n\r\n");
      ASSERT_TRUE(paused.starts_with("RTSP/1.0 200")) << paused;
    }
    const std::vector<int> phases = playedPhases();
    // The first key picture may leave before the pipeline's pictures are held back; every later one comes
    // at the phase, give or take its way through a loaded machine.
    ASSERT_GE(phases.size(), 3u) << "round " << round;
    for (std::size_t i = 1; i < phases.size(); ++i)
      EXPECT_LT((phases[i] - kOffsetMs + kPeriodMs) % kPeriodMs, 150)
          << "round " << round << ", key picture " << i << " at " << phases[i];
  }
}

TEST(MediaServer, StopEndsTheProcess) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start({}, &error)) << error;
  const pid_t pid = server.Pid();
  ASSERT_GT(pid, 0);
  server.Stop();
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_EQ(AskOnce(server.Port(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), "");
}

}  // namespace
}  // namespace tessera::testing
