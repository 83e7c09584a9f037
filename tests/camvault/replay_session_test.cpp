// The replay of one recording piece against a scripted camera on loopback, on a moved clock: the requests
// a replay makes, the frames it writes and under which times, and how each way of ending gives the one
// result the gap download driver acts on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camvault/ps_file_writer.h"
#include "camvault/replay_download_channel.h"
#include "host/host_message.h"
#include "media/bit_writer.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "support/scripted_rtsp_server.h"

namespace {

using namespace std::chrono;
using Octets = std::vector<uint8_t>;
using ipcam::EDownloadResult;
using tessera::CLive555DownloadChannel;
using tessera::detail::ReplayState;
using tessera::media::test::BitWriter;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::ScriptedRtspServer;
using Time = system_clock::time_point;

constexpr int64_t kWallMs = 1'767'229'200'000;          // 2026-01-01 01:00:00 UTC, when the replay runs
const Time kRangeStart = Time(seconds(1'767'225'600));  // 2026-01-01 00:00:00 UTC
const Time kRangeEnd = kRangeStart + seconds(300);      // 00:05:00
constexpr uint32_t kNtpFromUnix = 2'208'988'800u;
constexpr milliseconds kFrameGap{40};

// What the session asked of its recording files.
struct Written {
  Time time;
  bool key;
  uint32_t size;
};

class FakeSink : public ipcam::IMediaDataSink {
 public:
  ipcam::SMediaFileHandle Open(const ipcam::MediaOptions& options,
                               const std::vector<tessera::SStreamDescription>&) override {
    for (const auto& [id, value] : options) {
      if (id == ipcam::kMediaOptionFirstFrameTime) opened.push_back(std::any_cast<Time>(value));
    }
    if (refuseOpen) return {};
    return ipcam::SMediaFileHandle(std::make_unique<PsFileWriter>(), this);
  }
  void Close(ipcam::SMediaFileHandle& file) override {
    ++closed;
    file = {};
  }
  void Write(ipcam::SMediaFileHandle& file, const uint8_t*, uint32_t size, Time time, bool key, uint8_t) override {
    if (!file) throw std::runtime_error("ps file write error");
    if (failWrites) throw std::runtime_error("ps file write error");
    frames.push_back({time, key, size});
  }
  uint32_t DeviceNumber() const override { return 3; }
  uint32_t InputNumber() const override { return 0; }
  uint32_t StreamNumber() const override { return 0; }

  std::vector<Time> opened;
  std::vector<Written> frames;
  int closed = 0;
  bool refuseOpen = false;
  bool failWrites = false;
};

// How a packet tells its recording time.
enum class Stamp { kReplay, kNone, kOtherProfile, kShort, kEpoch };

Octets WithHeader(uint8_t header, const Octets& payload) {
  Octets unit{header};
  unit.insert(unit.end(), payload.begin(), payload.end());
  return unit;
}

Octets Sps() {
  BitWriter w;
  w.U(8, 66).U(8, 0).U(8, 30).Ue(0);
  w.Ue(0).Ue(2).Ue(1).Bit(0);
  w.Ue(39).Ue(22).Bit(1).Bit(1).Bit(0).Bit(0);  // 640 x 368, frame_mbs_only, no cropping, no VUI
  return WithHeader(0x67, w.Nal());
}
Octets Pps() { return WithHeader(0x68, BitWriter().Ue(0).Ue(0).Bit(0).Bit(0).Ue(0).Ue(0).Ue(0).Nal()); }
Octets Slice(bool idr, uint32_t tag) {
  return WithHeader(idr ? 0x65 : 0x41, BitWriter().Ue(0).Ue(idr ? 7 : 5).Ue(0).U(16, tag).Nal());
}

// An RTP packet with the ONVIF replay header extension (or the variant asked for) in front of the unit.
Octets Packet(uint16_t sequence, Time time, Stamp stamp, const Octets& unit, uint8_t flags = 0x80) {
  const auto since = time.time_since_epoch();
  const auto wholeSeconds = duration_cast<seconds>(since);
  // Rounded up, so that the microseconds read back are those sent.
  const uint64_t fraction =
      ((static_cast<uint64_t>(duration_cast<nanoseconds>(since - wholeSeconds).count()) << 32) + 999'999'999) /
      1'000'000'000;
  // kEpoch: the Unix epoch itself, which no recording carries.
  const uint32_t ntp =
      stamp == Stamp::kEpoch ? kNtpFromUnix : static_cast<uint32_t>(wholeSeconds.count()) + kNtpFromUnix;
  const uint32_t rtpTime = static_cast<uint32_t>(duration_cast<milliseconds>(since).count() * 90);
  Octets packet = {static_cast<uint8_t>(stamp == Stamp::kNone ? 0x80 : 0x90),
                   0xE0,
                   static_cast<uint8_t>(sequence >> 8),
                   static_cast<uint8_t>(sequence),
                   static_cast<uint8_t>(rtpTime >> 24),
                   static_cast<uint8_t>(rtpTime >> 16),
                   static_cast<uint8_t>(rtpTime >> 8),
                   static_cast<uint8_t>(rtpTime),
                   0x12,
                   0x34,
                   0x56,
                   0x78};
  const auto u32 = [&packet](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(value >> shift));
  };
  if (stamp != Stamp::kNone) {
    packet.push_back(stamp == Stamp::kOtherProfile ? 0xBE : 0xAB);
    packet.push_back(stamp == Stamp::kOtherProfile ? 0xDE : 0xAC);
    packet.push_back(0);
    packet.push_back(stamp == Stamp::kShort ? 2 : 3);  // 32-bit words after this header
    u32(ntp);
    u32(stamp == Stamp::kEpoch ? 0 : static_cast<uint32_t>(fraction));
    if (stamp != Stamp::kShort) u32(static_cast<uint32_t>(flags) << 24);
  }
  packet.insert(packet.end(), unit.begin(), unit.end());
  return packet;
}

const std::string kSetupAnswer = "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 17;timeout=60";
const std::string kVideo =
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:track1\r\n";
const std::string kAudio = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n";
const std::string kMpeg4 = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track1\r\n";

std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=recording\r\nt=0 0\r\na=control:*\r\n" + media;
}

// The host's log lines, by level and text.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    tessera::host::SetHostCallback(&Callback);
  }
  ~LogCapture() { tessera::host::SetHostCallback(nullptr); }
  void Clear() { Lines().clear(); }
  bool Has(const std::string& part, int level) const {
    return std::any_of(Lines().begin(), Lines().end(), [&](const auto& line) {
      return line.first == level && line.second.find(part) != std::string::npos;
    });
  }

 private:
  static std::vector<std::pair<int, std::string>>& Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  static int32_t Callback(HostMessage* message, void*) {
    if (message->messageClass != tessera::host::kClassLog || message->subtype != tessera::host::kSubtypeLogLine) {
      return 0;
    }
    Lines().emplace_back(static_cast<int>(message->payloadWord),
                         std::string(static_cast<const char*>(message->data), message->dataLength));
    return 0;
  }
};

// One replay: the channel with its session, the camera it talks to and what it reported.
class Replay {
 public:
  explicit Replay(ManualClock& clock, Time end = kRangeEnd) : clock(clock) {
    auto owned = std::make_unique<FakeSink>();
    sink = owned.get();
    channel = std::make_unique<CLive555DownloadChannel>(
        std::move(owned), std::vector<tessera::SStreamDescription>{{0, "Main", 0x85, 640, 368}});
    channel->SetCompletionHandler([this](EDownloadResult result) { results.push_back(result); });
    EXPECT_EQ(channel->SetOption(ipcam::kOptionHost, std::string("127.0.0.1")), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionUser, std::string("admin")), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionPassword, std::string("pw")), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionPath, std::string("replay/Rec_1")), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionRateControl, std::string("no")), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionStart, kRangeStart), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionStartDelay, uint16_t{5000}), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionTransport, transport::ETransportType::Rtsp), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionPort, camera.Port()), 0);
    EXPECT_EQ(channel->SetOption(ipcam::kOptionEnd, end), 0);
  }

  void Pass() {
    tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow());
    channel->Pass();
  }
  bool PassUntil(const std::function<bool()>& done, int passes = 60) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  std::string Await() {
    std::optional<std::string> request;
    EXPECT_TRUE(PassUntil([&] { return (request = camera.Request()).has_value(); })) << "no request came";
    return request.value_or("");
  }
  bool Quiet() {
    std::optional<std::string> request;
    const bool came = PassUntil([&] { return (request = camera.Request()).has_value(); }, 20);
    if (came) ADD_FAILURE() << "unexpected request: " << ScriptedRtspServer::RequestLine(*request);
    return !came;
  }
  ReplayState State() const { return channel->Session()->CurrentState(); }

  // OPTIONS and DESCRIBE answered with the description; answers the DESCRIBE request.
  std::string Describe(const std::string& media) {
    std::string request = Await();
    EXPECT_EQ(ScriptedRtspServer::Method(request), "OPTIONS");
    camera.Reply(request, "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN");
    request = Await();
    EXPECT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
    camera.Reply(request, "200 OK\r\nContent-Base: " + Url() + "/\r\nContent-Type: application/sdp", Sdp(media));
    return request;
  }
  // Through PLAY, answered; answers the SETUP and PLAY requests.
  std::pair<std::string, std::string> Play(const std::string& media = kVideo + kAudio) {
    channel->Execute();
    clock.Advance(milliseconds(5001));
    Describe(media);
    const std::string setup = Await();
    EXPECT_EQ(ScriptedRtspServer::Method(setup), "SETUP");
    camera.Reply(setup, kSetupAnswer);
    const std::string play = Await();
    EXPECT_EQ(ScriptedRtspServer::Method(play), "PLAY");
    camera.Reply(play, "200 OK\r\nSession: 17");
    return {setup, play};
  }
  // A picture whose units all carry its recording time; the session writes it once the next one begins.
  void Picture(bool key, Time time, Stamp stamp = Stamp::kReplay, uint8_t flags = 0x80) {
    if (key) {
      camera.SendInterleaved(0, Packet(sequence++, time, stamp, Sps(), flags));
      camera.SendInterleaved(0, Packet(sequence++, time, stamp, Pps(), flags));
    }
    // Each picture's slice is tagged with its packet's sequence number, so that pictures differ.
    const auto number = sequence++;
    camera.SendInterleaved(0, Packet(number, time, stamp, Slice(key, number), flags));
    for (int i = 0; i < 3; ++i) Pass();
  }
  // The next request other than a keep-alive, which is answered.
  std::string AwaitBesidesKeepAlives() {
    std::string request = Await();
    while (ScriptedRtspServer::Method(request) == "SET_PARAMETER" ||
           ScriptedRtspServer::Method(request) == "GET_PARAMETER") {
      camera.Reply(request, "200 OK\r\nSession: 17");
      request = Await();
    }
    return request;
  }
  void AnswerTeardown() {
    const std::string request = AwaitBesidesKeepAlives();
    EXPECT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");
    camera.Reply(request, "200 OK\r\nSession: 17");
  }
  bool Reported() {
    return PassUntil([&] { return !results.empty(); });
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/replay/Rec_1"; }

  ManualClock& clock;
  ScriptedRtspServer camera;
  FakeSink* sink = nullptr;
  std::unique_ptr<CLive555DownloadChannel> channel;
  std::vector<EDownloadResult> results;
  uint16_t sequence = 1;
};

class ReplaySession : public ::testing::Test {
 protected:
  void Advance(nanoseconds step) { clock.Advance(step); }
  bool Logged(const std::string& part, int level) const { return host.Has(part, level); }

  ManualClock clock{tessera::platform::SteadyTime(hours(1)), kWallMs};
  ScopedClock scoped{clock};
  LogCapture host;
};

TEST_F(ReplaySession, ReplaysTheRangeAndWritesEachFrameUnderItsRecordingTime) {
  Replay r(clock);
  r.channel->Execute();
  // Nothing goes out before the start delay has passed.
  EXPECT_TRUE(r.Quiet());
  EXPECT_EQ(r.State(), ReplayState::Idle);
  Advance(milliseconds(5001));

  const std::string describe = r.Describe(kVideo + kAudio);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(describe), "DESCRIBE " + r.Url() + " RTSP/1.0");
  // Video only: the audio track is not asked for.
  const std::string setup = r.Await();
  EXPECT_EQ(ScriptedRtspServer::RequestLine(setup), "SETUP " + r.Url() + "/track1 RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(setup, "Require"), "onvif-replay");
  r.camera.Reply(setup, kSetupAnswer);
  const std::string play = r.Await();
  EXPECT_EQ(ScriptedRtspServer::Method(play), "PLAY");
  EXPECT_EQ(ScriptedRtspServer::Header(play, "Require"), "onvif-replay");
  EXPECT_EQ(ScriptedRtspServer::Header(play, "Range"), "clock=20260101T000000Z-20260101T000500Z");
  EXPECT_EQ(ScriptedRtspServer::Header(play, "Rate-Control"), "no");
  r.camera.Reply(play, "200 OK\r\nSession: 17");

  // A P picture before the first key picture is not written; the end flag of the second picture closes a
  // section of the recording, not the range.
  r.Picture(false, kRangeStart - kFrameGap);
  r.Picture(true, kRangeStart);
  r.Picture(false, kRangeStart + kFrameGap, Stamp::kReplay, 0x40);
  r.Picture(false, kRangeStart + 2 * kFrameGap);
  r.Picture(true, kRangeStart + 3 * kFrameGap);
  r.Picture(false, kRangeStart + 4 * kFrameGap);
  EXPECT_EQ(r.State(), ReplayState::Streaming);
  ASSERT_EQ(r.sink->opened, std::vector<Time>{kRangeStart});
  ASSERT_EQ(r.sink->frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.sink->frames[i].time, kRangeStart + static_cast<int>(i) * kFrameGap) << i;
    EXPECT_EQ(r.sink->frames[i].key, i == 0 || i == 3) << i;
  }

  // Quiet for 11 s after the last written frame: the piece is over.
  Advance(seconds(11));
  EXPECT_TRUE(r.Quiet());
  Advance(milliseconds(2));
  r.AnswerTeardown();
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
  EXPECT_EQ(r.sink->closed, 1);
  for (int i = 0; i < 5; ++i) r.Pass();
  EXPECT_EQ(r.results.size(), 1u) << "one result per piece";
}

// Cameras replay from the key picture before the range start. Pictures before the start belong to the
// previous piece and are written only when the range begins inside their group of pictures, from its key
// picture on, so that the first pictures of the range can be decoded; earlier groups are never written.
TEST_F(ReplaySession, PicturesBeforeTheStartAreWrittenOnlyAsTheGroupTheRangeBeginsIn) {
  const struct {
    const char* name;
    std::vector<std::pair<int, bool>> sent;  // frame gaps from the range start, key picture or not
    std::vector<int> written;
  } cases[] = {
      {"the range begins inside a group",
       {{-3, false}, {-2, true}, {-1, false}, {0, false}, {1, false}, {2, false}},
       {-2, -1, 0, 1}},
      {"the range begins with a key picture", {{-2, true}, {-1, false}, {0, true}, {1, false}, {2, false}}, {0, 1}},
      {"earlier groups", {{-5, true}, {-4, false}, {-2, true}, {-1, false}, {0, false}, {1, false}}, {-2, -1, 0}},
      {"no key picture before the start",
       {{-2, false}, {-1, false}, {0, false}, {1, true}, {2, false}, {3, false}},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r(clock);
    r.Play();
    for (const auto& [gap, key] : c.sent) r.Picture(key, kRangeStart + gap * kFrameGap);
    std::vector<Time> expected;
    for (int gap : c.written) expected.push_back(kRangeStart + gap * kFrameGap);
    std::vector<Time> times;
    for (const Written& frame : r.sink->frames) times.push_back(frame.time);
    EXPECT_EQ(times, expected);
    ASSERT_FALSE(r.sink->frames.empty());
    EXPECT_TRUE(r.sink->frames.front().key) << "a piece begins with a key picture";
    EXPECT_EQ(r.sink->opened, std::vector<Time>{expected.front()});
    r.channel->Reset();
    ASSERT_TRUE(r.Reported());
  }
}

// The time of a packet that carries no usable replay header extension is unknown: no file is opened under
// 1970 and no frame written, and a piece that wrote nothing is worth another try.
TEST_F(ReplaySession, FramesWithoutARecordingTimeAreNotWrittenAndThePieceIsRetried) {
  for (const Stamp stamp : {Stamp::kNone, Stamp::kOtherProfile, Stamp::kShort, Stamp::kEpoch}) {
    SCOPED_TRACE(static_cast<int>(stamp));
    host.Clear();
    Replay r(clock);
    r.Play();
    for (int i = 0; i < 4; ++i) r.Picture(i == 0, kRangeStart + i * kFrameGap, stamp);
    EXPECT_TRUE(r.sink->opened.empty());
    EXPECT_TRUE(r.sink->frames.empty());
    EXPECT_TRUE(Logged("carry no recording time", 50));
    Advance(milliseconds(11'001));
    r.AnswerTeardown();
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::NothingWritten});
    EXPECT_TRUE(Logged("without a frame written", 50));
  }
}

// A camera that ignores the range end would stream for ever: the piece ends with the first frame at its
// end, which belongs to the next piece, and nothing from there on is written.
TEST_F(ReplaySession, TheFirstFrameAtTheRangeEndEndsThePiece) {
  Replay r(clock, kRangeStart + seconds(1));
  r.Play();
  for (int i = 0; i <= 27; ++i) r.Picture(i % 25 == 0, kRangeStart + i * kFrameGap);
  r.AnswerTeardown();
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
  ASSERT_EQ(r.sink->frames.size(), 25u);
  EXPECT_EQ(r.sink->frames.back().time, kRangeStart + seconds(1) - kFrameGap);
  EXPECT_TRUE(Logged("reached the range end 2026-01-01T00:00:01", 25));
}

// The range goes out in whole seconds: a piece inside one second asks for the second around it, and only
// its own frames are written.
TEST_F(ReplaySession, APieceShorterThanASecondAsksForTheWholeSecondsAroundIt) {
  Replay r(clock, kRangeStart + milliseconds(500));
  const auto [setup, play] = r.Play();
  EXPECT_EQ(ScriptedRtspServer::Header(play, "Range"), "clock=20260101T000000Z-20260101T000001Z");
  for (int i = 0; i <= 14; ++i) r.Picture(i == 0, kRangeStart + i * kFrameGap);
  r.AnswerTeardown();
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
  ASSERT_EQ(r.sink->frames.size(), 13u);
  EXPECT_EQ(r.sink->frames.back().time, kRangeStart + 12 * kFrameGap);
}

// A camera that keeps sending frames inside the range, but slowly, is ended once the piece has taken its
// own length and a minute.
TEST_F(ReplaySession, APieceEndsOnceItTookItsLengthAndAMinute) {
  Replay r(clock, kRangeStart + seconds(20));
  r.Play();
  int i = 0;
  for (; i < 8; ++i) {
    r.Picture(i == 0, kRangeStart + i * kFrameGap);
    Advance(seconds(10));
  }
  // 80 s have gone by: not more than the limit yet.
  r.Picture(false, kRangeStart + i++ * kFrameGap);
  EXPECT_EQ(r.State(), ReplayState::Streaming);
  Advance(milliseconds(2));
  r.AnswerTeardown();
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
  EXPECT_TRUE(Logged("still running after 80 s, ended", 50));
}

// No video within 11 s, no track of the stream's codec, or a refused request: nothing was written.
TEST_F(ReplaySession, APieceThatCouldNotPlayEndsWithARetryableResult) {
  {
    SCOPED_TRACE("no video within 11 s");
    Replay r(clock);
    r.Play();
    Advance(milliseconds(11'001));
    r.AnswerTeardown();
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::NothingWritten});
    EXPECT_TRUE(r.sink->opened.empty());
  }
  {
    SCOPED_TRACE("an MPEG-4 recording");
    Replay r(clock);
    r.channel->Execute();
    Advance(milliseconds(5001));
    r.Describe(kMpeg4 + kAudio);
    std::string request = r.Await();
    EXPECT_NE(ScriptedRtspServer::Method(request), "SETUP");
    if (ScriptedRtspServer::Method(request) == "PLAY") {
      r.camera.Reply(request, "200 OK");
      request = r.Await();
    }
    EXPECT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");
    r.camera.Reply(request, "200 OK");
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::NothingWritten});
    EXPECT_TRUE(Logged("no video track of the stream's codec", 50));
  }
  const struct {
    const char* name;
    std::string media;  // the description; empty answers the SETUP with 461
  } refusals[] = {{"a description without media", "\r\n"}, {"SETUP answered 461", ""}};
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    Replay r(clock);
    r.channel->Execute();
    Advance(milliseconds(5001));
    r.Describe(c.media.empty() ? kVideo : c.media);
    if (c.media.empty()) {
      const std::string setup = r.Await();
      ASSERT_EQ(ScriptedRtspServer::Method(setup), "SETUP");
      r.camera.Reply(setup, "461 Unsupported Transport");
    }
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::RtspError});
    // The camera's session is let go of; nothing is played.
    for (int i = 0; i < 20; ++i) {
      r.Pass();
      if (const auto request = r.camera.Request()) {
        EXPECT_EQ(ScriptedRtspServer::Method(*request), "TEARDOWN");
      }
    }
  }
}

TEST_F(ReplaySession, CancelTearsDownResetDoesNotAndTheResultStands) {
  struct Row {
    const char* name;
    bool reset;
    EDownloadResult result;
  };
  for (const Row& row : {Row{"cancel", false, EDownloadResult::Stopped}, Row{"reset", true, EDownloadResult::Error}}) {
    SCOPED_TRACE(row.name);
    host.Clear();
    Replay r(clock);
    r.Play();
    r.Picture(true, kRangeStart);
    r.Picture(false, kRangeStart + kFrameGap);
    ASSERT_EQ(r.State(), ReplayState::Streaming);
    if (row.reset) {
      r.channel->Reset();
      ASSERT_TRUE(r.Reported());
      EXPECT_TRUE(Logged("Camvault - Streaming >> Done", 25));
      EXPECT_TRUE(Logged("Camvault - CRtsp::OnTeardown ( 1, Aborted )", 25));
    } else {
      r.channel->Cancel();
      r.Pass();
      // A second Cancel or a Reset while tearing down changes nothing.
      r.channel->Reset();
      r.AnswerTeardown();
      ASSERT_TRUE(r.Reported());
    }
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{row.result});
  }
}

TEST_F(ReplaySession, AnUnansweredTeardownEndsAfterFiveSecondsWithTheResultAlreadySet) {
  Replay r(clock);
  r.Play();
  r.Picture(true, kRangeStart);
  r.Picture(false, kRangeStart + kFrameGap);
  Advance(milliseconds(11'001));
  const std::string request = r.Await();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");
  Advance(seconds(5));
  EXPECT_FALSE(r.PassUntil([&] { return !r.results.empty(); }, 10));
  Advance(milliseconds(2));
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
  EXPECT_TRUE(Logged("Camvault - CRtsp::OnTeardown ( 2, Timed out during Teardown )", 25));
}

TEST_F(ReplaySession, AFileThatCannotBeOpenedOrWrittenEndsThePieceWithItsOwnResult) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "write fails" : "open fails");
    Replay r(clock);
    r.sink->refuseOpen = !open;
    r.sink->failWrites = open;
    r.Play();
    r.Picture(true, kRangeStart);
    r.Picture(false, kRangeStart + kFrameGap);
    r.Picture(false, kRangeStart + 2 * kFrameGap);
    r.AnswerTeardown();
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results,
              std::vector<EDownloadResult>{open ? EDownloadResult::FileWriteFailed : EDownloadResult::FileOpenFailed});
    EXPECT_EQ(r.sink->opened.size(), 1u) << "no second attempt within the piece";
    EXPECT_TRUE(r.sink->frames.empty());
  }
}

// Some cameras close the connection once they have sent the range: what was written is the piece. A camera
// that closes it before any frame has failed it.
TEST_F(ReplaySession, ACameraThatClosesTheConnectionEndsThePiece) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "after frames" : "before any frame");
    Replay r(clock);
    r.Play();
    if (written) {
      r.Picture(true, kRangeStart);
      r.Picture(false, kRangeStart + kFrameGap);
      ASSERT_EQ(r.sink->frames.size(), 1u);
    }
    r.camera.CloseConnection();
    ASSERT_TRUE(r.Reported());
    EXPECT_EQ(r.results, std::vector<EDownloadResult>{written ? EDownloadResult::Success : EDownloadResult::RtspError});
  }
}

// What the camera answers to the TEARDOWN of a piece that has ended does not change its result.
TEST_F(ReplaySession, ARefusedTeardownLeavesTheResult) {
  Replay r(clock);
  r.Play();
  r.Picture(true, kRangeStart);
  r.Picture(false, kRangeStart + kFrameGap);
  Advance(milliseconds(11'001));
  const std::string request = r.AwaitBesidesKeepAlives();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");
  r.camera.Reply(request, "454 Session Not Found");
  ASSERT_TRUE(r.Reported());
  EXPECT_EQ(r.results, std::vector<EDownloadResult>{EDownloadResult::Success});
}

TEST_F(ReplaySession, OptionsTakeTheirOwnTypesOnly) {
  Replay r(clock);
  for (const int id : {0, 3, 4, 5, 6, 8, 11, 13, 18}) EXPECT_EQ(r.channel->SetOption(id, std::string("x")), 2) << id;
  // A value of another type is logged and changes nothing.
  EXPECT_EQ(r.channel->SetOption(ipcam::kOptionPort, 554), 0);
  EXPECT_TRUE(Logged("CamVault - Error trying to cast Option. : ", 75));
  const auto& address = r.channel->Session()->Address();
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_EQ(address.port, std::to_string(r.camera.Port()));
  EXPECT_EQ(address.path, "replay/Rec_1");
  EXPECT_EQ(address.user, "admin");
}

}  // namespace
