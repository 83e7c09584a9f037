// The media server seen through independent clients (FFmpeg for media, a bare socket for the RTSP
// answers), so that tests of our own client can trust what it serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/frame_hashes.h"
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
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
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
  MediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Replay(TestClip()), &error)) << error;
  for (const std::string transport : {"tcp", "udp", "http"}) {
    // Any path is served, as the cameras answer one per profile.
    const auto received = ReceiveWithFfmpeg(server.Url("Profile_1_0"), transport);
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
