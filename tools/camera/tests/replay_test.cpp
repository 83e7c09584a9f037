// The media server's replay paths, seen by a client of our own over interleaved TCP: "Require:
// onvif-replay", a clock range and "Rate-Control: no" as a recording client sends them, and the header
// extension of every packet.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/media_server.h"

namespace tessera::camera {
namespace {

namespace harness = ::tessera::testing;
using Clock = std::chrono::steady_clock;

// Seconds from the NTP epoch of 1900 to the Unix epoch of 1970: 25,567 days of 86,400 seconds.
// Take subtracts it from the extension's time.
constexpr uint64_t kNtpUnixSeconds = 2'208'988'800;
// Take compares this with the first 16 bits of a packet's header extension. Any other value counts
// the packet as one without the extension.
constexpr uint16_t kReplayProfile = 0xABAC;

// Whole seconds in UTC whatever the host's time zone, in the form the clock range takes: 0 gives
// 19700101T000000Z.
std::string CompactUtc(int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// A failed send, a timeout or a closed connection yields a default Response, so status 0 stands
// for "no answer" and fails a check for 200.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
  // Matches the name with exact case and one space after the colon, and returns the first match or
  // an empty string. The leading line break keeps the match at the start of a line; the 4 counts
  // that break plus the colon and space.
  std::string Header(const std::string& name) const {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// What came on the video channel after PLAY.
struct Played {
  // Counts video packets of at least 12 bytes; withoutExtension is the part of them that Take
  // could read no time from.
  int packets = 0;
  int withoutExtension = 0;
  std::vector<double> pictureTimes;  // Unix seconds of the extension's NTP times, one per picture
  double seconds = 0;                // from PLAY to the last packet
};

// One TCP connection carries both the answers and the media, so Request and Receive consume the
// same buffer_ from its front. Bytes that one call read but did not use are the first ones the
// next call looks at.
class RtspClient {
 public:
  // A failed connect only clears the flag, and the caller has to check Connected().
  explicit RtspClient(uint16_t port) : url_("rtsp://127.0.0.1:" + std::to_string(port)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = harness::LoopbackAddress(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RtspClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  const std::string& Url() const { return url_; }

  // Sends one request and blocks for its answer, dropping media packets that come first. The 30
  // seconds limit each wait for more bytes, not the whole exchange.
  Response Request(const std::string& method, const std::string& target, const std::vector<std::string>& headers) {
    std::string text = method + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    text += "\r\n";
    // With MSG_NOSIGNAL a connection closed by the server gives an error here instead of a SIGPIPE
    // that would end the test process. A partial send counts as failure too.
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {};
    Response response;
    while (true) {
      // Has to run before the search, because binary media may contain the four bytes that end a
      // head. If a packet has only partly arrived, its '$' stays in front and the check below
      // refuses the match until the rest is here.
      SkipInterleaved();
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos && !buffer_.empty() && buffer_[0] != '$') {
        // The head keeps the line break of its last header, which Header needs to find the end of
        // that value. For "RTSP/1.0 200 OK" and "CSeq: 1", end is 24: the head takes 26 bytes and
        // 28 leave the buffer.
        response.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        break;
      }
      if (!Fill(std::chrono::seconds(30))) return {};
    }
    // The 9 skips "RTSP/1.0 " with its space. A message that starts otherwise leaves the status at
    // 0.
    if (response.head.rfind("RTSP/1.0 ", 0) == 0) response.status = std::atoi(response.head.c_str() + 9);
    const std::string length = response.Header("Content-Length");
    const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
    while (buffer_.size() < bodyLength)
      if (!Fill(std::chrono::seconds(30))) return {};
    response.body = buffer_.substr(0, bodyLength);
    // Only the body goes. Media that arrived together with the PLAY answer stays in the buffer,
    // and Receive starts with it.
    buffer_.erase(0, bodyLength);
    return response;
  }

  // Reads the video channel until it is quiet for a second, or for at most `limit`.
  Played Receive(std::chrono::milliseconds limit) {
    Played played;
    const auto start = Clock::now();
    // Starting at the same instant makes a stream without packets last 0 seconds, and the quiet
    // second that ends the loop is not counted.
    auto last = start;
    while (Clock::now() - start < limit) {
      // An interleaved packet is '$', a channel byte, a 16-bit big-endian length and the payload.
      // Length bytes 05 78 mean 1400 bytes, so 1404 are removed.
      if (buffer_.size() >= 4 && buffer_[0] == '$') {
        const std::size_t length = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
        if (buffer_.size() >= 4 + length) {
          // SETUP asks for channels 0-1 and the video packets come on 0. Packets of other channels
          // are removed uncounted, though they still move the time of the last packet.
          if (buffer_[1] == 0) Take(reinterpret_cast<const uint8_t*>(buffer_.data()) + 4, length, played);
          buffer_.erase(0, 4 + length);
          last = Clock::now();
          continue;
        }
      } else if (!buffer_.empty() && buffer_[0] != '$') {
        // A request or answer of the server between packets: not part of the stream.
        const std::size_t end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
          buffer_.erase(0, end + 4);
          continue;
        }
      }
      // Also reached with an incomplete packet or head in the buffer, which then waits for its
      // remaining bytes.
      if (!Fill(std::chrono::seconds(1))) break;
    }
    played.seconds = std::chrono::duration<double>(last - start).count();
    return played;
  }

 private:
  // Does a single read, which may end in the middle of a packet, so callers loop until they have
  // enough. False covers a timeout, an error and a connection the server closed.
  bool Fill(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // Drops whole interleaved packets before an answer.
  void SkipInterleaved() {
    while (buffer_.size() >= 4 && buffer_[0] == '$') {
      // The casts matter where char is signed: a length byte of 0x80 or more would otherwise turn
      // negative and spoil the sum.
      const std::size_t length = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
      if (buffer_.size() < 4 + length) return;
      buffer_.erase(0, 4 + length);
    }
  }

  // Reads one RTP packet. Those shorter than the fixed 12-byte header are ignored altogether.
  static void Take(const uint8_t* packet, std::size_t length, Played& played) {
    if (length < 12) return;
    ++played.packets;
    // The low four bits of the first byte count the 4-byte contributing sources after the fixed
    // header. A first byte of 0x92 has two, so the extension starts at 20, and the packet needs 36
    // bytes: 4 for the extension's own header and 12 for its content.
    const std::size_t offset = 12 + 4 * (packet[0] & 0x0F);
    if ((packet[0] & 0x10) == 0 || length < offset + 16) {
      ++played.withoutExtension;
      return;
    }
    const uint16_t profile = static_cast<uint16_t>((packet[offset] << 8) | packet[offset + 1]);
    const uint16_t words = static_cast<uint16_t>((packet[offset + 2] << 8) | packet[offset + 3]);
    // The extension's length counts 32-bit words after its own header, so 3 means 12 bytes. The
    // time is in the first 8.
    if (profile != kReplayProfile || words != 3) {
      ++played.withoutExtension;
      return;
    }
    uint64_t ntp = 0;
    for (int i = 0; i < 8; ++i) ntp = (ntp << 8) | packet[offset + 4 + i];
    // The upper 32 bits are seconds and the lower 32 a fraction of 2^32: 2,208,988,801 with
    // 0x40000000 gives 1.25 in Unix time.
    const double time = static_cast<double>(ntp >> 32) - static_cast<double>(kNtpUnixSeconds) +
                        static_cast<double>(ntp & 0xFFFFFFFF) / 4294967296.0;
    // A picture's packets carry the same 64 bits and so convert to equal doubles, which makes the
    // exact comparison work. Only neighbours are compared; a time that comes back after a
    // different one is added again.
    if (played.pictureTimes.empty() || time != played.pictureTimes.back()) played.pictureTimes.push_back(time);
  }

  std::string url_;
  int fd_ = -1;
  bool connected_ = false;
  int cseq_ = 0;
  // Received bytes not yet consumed. Whole packets, heads and bodies are taken from the front, so
  // after a successful Request it starts at a message or packet boundary.
  std::string buffer_;
};

// The replay session of one recording, as a recording client runs it: OPTIONS, DESCRIBE, SETUP of the
// video, PLAY of the range without rate control.
struct Replay {
  Response describe;
  Response setup;
  Response play;
  Played played;
};

// Stops at the first of DESCRIBE and SETUP that is not answered with 200 and leaves the later
// members at their defaults, so a test can look at the refusal itself. It uses EXPECT because
// ASSERT needs a function returning void. The connection closes when it returns.
Replay Play(uint16_t port, const std::string& token, int64_t from, int64_t to,
            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Replay replay;
  RtspClient client(port);
  EXPECT_TRUE(client.Connected());
  const std::string url = client.Url() + "/replay/" + token;
  const std::string require = "Require: onvif-replay";
  client.Request("OPTIONS", url, {});
  replay.describe = client.Request("DESCRIBE", url, {"Accept: application/sdp", require});
  if (replay.describe.status != 200) return replay;
  std::string control = url + "/stream=0";
  const std::size_t at = replay.describe.body.find("a=control:stream=0");
  EXPECT_NE(at, std::string::npos) << replay.describe.body;
  replay.setup = client.Request("SETUP", control, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1", require});
  if (replay.setup.status != 200) return replay;
  // The header may carry parameters after the id: "12345;timeout=60" gives "12345". Without a
  // semicolon the whole value is used.
  const std::string session = replay.setup.Header("Session").substr(0, replay.setup.Header("Session").find(';'));
  replay.play = client.Request(
      "PLAY", url,
      {"Session: " + session, "Range: clock=" + CompactUtc(from) + "-" + CompactUtc(to), "Rate-Control: no", require});
  if (replay.play.status == 200) replay.played = client.Receive(limit);
  return replay;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

class ReplayServer : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this function, so the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Start(const std::string& mode = {}) {
    harness::MediaServerOptions options;
    // Small pictures: the replay is paced by the encoder alone.
    options.width = 320;
    options.height = 180;
    options.recordings = {RecordingSpan{"Rec_1", earliest, latest, false, "Stopped"},
                          RecordingSpan{"Rec_2", {}, {}, false, "Stopped"}};
    options.replayMode = mode;
    std::string error;
    ASSERT_TRUE(server.Start(options, &error)) << error;
  }

  // Taken once per test, so every range in a test refers to the same recording: about 50 minutes
  // long and ended ten minutes ago.
  const int64_t earliest = Now() - 3600;
  const int64_t latest = Now() - 600;
  harness::MediaServer server;
};

TEST_F(ReplayServer, TheRangePlaysOnTheRecordingsTimelineFasterThanRealTime) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(Start());
  const int64_t from = earliest + 1000;
  const Replay replay = Play(server.Port(), "Rec_1", from, from + 30);
  ASSERT_EQ(replay.play.status, 200) << replay.describe.head << replay.setup.head << replay.play.head;
  EXPECT_EQ(replay.play.Header("Rate-Control"), "no");
  EXPECT_NE(replay.describe.body.find("H264"), std::string::npos);

  const Played& played = replay.played;
  EXPECT_EQ(played.withoutExtension, 0);
  ASSERT_EQ(played.pictureTimes.size(), 750u) << "30 s at 25 pictures a second";
  // The range starts on a whole second, which has no fraction to round, so the first time can be
  // compared exactly.
  EXPECT_DOUBLE_EQ(played.pictureTimes.front(), static_cast<double>(from));
  // At 25 pictures a second the step is 0.04. Doubles of this size are about 2.4e-7 apart, which
  // the tolerance of 1e-6 allows for.
  for (std::size_t i = 1; i < played.pictureTimes.size(); ++i)
    ASSERT_NEAR(played.pictureTimes[i] - played.pictureTimes[i - 1], 0.04, 1e-6) << "picture " << i;
  EXPECT_LT(played.seconds, 15.0) << "without rate control 30 s go in a fraction of that";
}

TEST_F(ReplayServer, ARangeOutsideTheRecordingIsClampedToIt) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(Start());
  // Of the 15 seconds asked for, 10 lie before the recording, which leaves 5 x 25 = 125 pictures.
  const Replay before = Play(server.Port(), "Rec_1", earliest - 10, earliest + 5);
  ASSERT_EQ(before.play.status, 200);
  ASSERT_FALSE(before.played.pictureTimes.empty());
  EXPECT_DOUBLE_EQ(before.played.pictureTimes.front(), static_cast<double>(earliest));
  EXPECT_EQ(before.played.pictureTimes.size(), 125u);

  const Replay after = Play(server.Port(), "Rec_1", latest - 2, latest + 10);
  ASSERT_EQ(after.play.status, 200);
  ASSERT_FALSE(after.played.pictureTimes.empty());
  EXPECT_DOUBLE_EQ(after.played.pictureTimes.front(), static_cast<double>(latest - 2));
  EXPECT_LT(after.played.pictureTimes.back(), static_cast<double>(latest)) << "nothing past the recording's end";

  // A recording listed without times plays whatever range is asked for.
  const Replay timeless = Play(server.Port(), "Rec_2", latest + 100, latest + 102);
  ASSERT_EQ(timeless.play.status, 200);
  ASSERT_EQ(timeless.played.pictureTimes.size(), 50u);
  EXPECT_DOUBLE_EQ(timeless.played.pictureTimes.front(), static_cast<double>(latest + 100));
}

// The blocks share one server object, so the first two stop it before the next Start picks another
// mode.
TEST_F(ReplayServer, TheTestModesMisbehaveAsServersDo) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const int64_t from = earliest + 100;
  {
    // A server without the ONVIF extensions refuses the requirement.
    ASSERT_NO_FATAL_FAILURE(Start("plain"));
    // Play returns after the refused DESCRIBE, with no SETUP or PLAY sent.
    const Replay plain = Play(server.Port(), "Rec_1", from, from + 2);
    EXPECT_EQ(plain.describe.status, 551);
    EXPECT_EQ(plain.describe.Header("Unsupported"), "onvif-replay");
    server.Stop();
  }
  {
    ASSERT_NO_FATAL_FAILURE(Start("no-extension"));
    const Replay bare = Play(server.Port(), "Rec_1", from, from + 2);
    ASSERT_EQ(bare.play.status, 200);
    // Two seconds hold 50 pictures. Packets are counted here because pictureTimes stays empty
    // without the extension.
    EXPECT_GT(bare.played.packets, 50);
    EXPECT_EQ(bare.played.withoutExtension, bare.played.packets);
    server.Stop();
  }
  {
    // A live pattern on the replay path: the range is ignored, the pictures carry the present time, at
    // the pace of the pictures, without end.
    ASSERT_NO_FATAL_FAILURE(Start("live"));
    const int64_t before = Now();
    // An endless stream never brings the quiet second that ends Receive, so the limit does. Three
    // seconds at 25 pictures make about 75, and the bounds of 25 and 125 leave room for a slow
    // start or a burst.
    const Replay live = Play(server.Port(), "Rec_1", from, from + 2, std::chrono::seconds(3));
    ASSERT_EQ(live.play.status, 200);
    ASSERT_GT(live.played.pictureTimes.size(), 25u);
    // The requested range began nearly an hour ago, so a server that kept to it would fail this by
    // far.
    EXPECT_GE(live.played.pictureTimes.front(), static_cast<double>(before - 2));
    EXPECT_LT(live.played.pictureTimes.size(), 25u * 5) << "paced, not as fast as it is encoded";
    EXPECT_GT(live.played.pictureTimes.back(), static_cast<double>(from + 2)) << "past the range's end";
  }
}

}  // namespace
}  // namespace tessera::camera
