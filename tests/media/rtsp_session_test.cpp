// The RTSP client session against a scripted camera on loopback, on a moved clock: the request sequence
// and what the camera sees of it, keep-alives, teardown, refusals, the media set-up choices, the frame
// path and its frame times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/rtsp_command_handler.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "rtsp/media_session.h"
#include "support/scripted_rtsp_server.h"

namespace {

using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::Bytes;
using tessera::testing::RtpPacket;
using tessera::testing::ScriptedRtspServer;
using tessera::testing::SenderReport;

constexpr std::int64_t kStartWallMs = 1'767'225'600'000;  // 2026-01-01 00:00:00 UTC

// Every unit is a frame of its own: the session's path is under test here, not H.264 assembly.
class UnitFrameHandler : public VideoMediaSessionPacketHandler {
 public:
  UnitFrameHandler(ZKRTSP::IMediaBuffer& buffer, std::uint32_t bufferSize)
      : VideoMediaSessionPacketHandler(buffer, kCodecH264), bufferSize_(bufferSize) {}
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override {
    const bool idr = size > 0 && (buffer.Data()[0] & 0x1F) == 5;
    keyFrameSeen = keyFrameSeen || idr || !waitForIdr;
    frameType = kFrameTypeI;
    timestamp = time;
    return size;
  }
  void Reset() override {}
  std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const override {
    askedWidth = width;
    askedHeight = height;
    return bufferSize_;
  }
  std::uint8_t FrameTypeOf(std::uint8_t) const override { return kFrameTypeI; }
  void DiscardPicture() override { ++discarded; }
  // A cut unit may still end a finished picture; this handler answers cutAnswer bytes of the buffer then.
  std::uint32_t HandleCutUnit(std::uint32_t, std::int64_t time) override {
    DiscardPicture();
    keyFrameSeen = keyFrameSeen || !waitForIdr;
    timestamp = time;
    return cutAnswer;
  }

  bool waitForIdr = false;  // a key frame is seen only once an IDR unit arrived
  mutable std::uint32_t askedWidth = 0;
  mutable std::uint32_t askedHeight = 0;
  int discarded = 0;
  std::uint32_t cutAnswer = 0;

 private:
  std::uint32_t bufferSize_;
};

class UnitAudioHandler : public AudioMediaSessionPacketHandler {
 public:
  explicit UnitAudioHandler(ZKRTSP::IMediaBuffer& buffer)
      : AudioMediaSessionPacketHandler(buffer, kCodecAudio, "PCM-MuLaw", 0) {}
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t) override {
    ++handled;
    return size;
  }
  void Reset() override {}
  int handled = 0;
};

class RecordingListener : public ipcam::IErrorStatus {
 public:
  void OnError(int code, const std::string& text) override { errors.emplace_back(code, text); }
  void OnTransportSelected(std::uint32_t id, std::uint32_t type) override { transports.emplace_back(id, type); }
  std::vector<std::pair<int, std::string>> errors;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> transports;
};

struct Frame {
  Bytes bytes;
  std::uint8_t type;
  MediaCodecId codec;
  std::int64_t seconds;
  std::int64_t microseconds;
};

class TestSession : public ZelvoRtspCommandHandler {
 public:
  static constexpr std::uint32_t kVideoBufferSize = 1000;

  explicit TestSession(ipcam::IErrorStatus* listener, std::uint32_t device = 1)
      : ZelvoRtspCommandHandler(device, 0, 0, listener) {}

  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t type, MediaCodecId codec, int, std::uint32_t, std::int64_t seconds,
                    std::int64_t microseconds) override {
    const std::uint8_t* data = videoBuffer.Data();
    frames.push_back({Bytes(data, data + length), type, codec, seconds, microseconds});
  }
  void OnAudioFrame(int length, MediaCodecId codec, std::int64_t, std::int64_t) override {
    const std::uint8_t* data = audioBuffer.Data();
    audioFrames.push_back({Bytes(data, data + length), 0, codec, 0, 0});
  }
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}
  using ZelvoRtspCommandHandler::CloseSession;
  std::unique_ptr<MediaSessionPacketHandler> CreatePacketHandler(
      transport::TransportMediaSubsession& subsession) override {
    if (subsession.codecName() == "PCMU" && audioHandlers) {
      auto handler = std::make_unique<UnitAudioHandler>(audioBuffer);
      audioHandler = handler.get();
      return handler;
    }
    if (subsession.codecName() != "H264") return ZelvoRtspCommandHandler::CreatePacketHandler(subsession);
    auto handler = std::make_unique<UnitFrameHandler>(videoBuffer, kVideoBufferSize);
    unitHandler = handler.get();
    return handler;
  }

  void Pass() {
    tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow());
    if (lastError.code != 0) records.emplace_back(lastError.code, lastError.text);
    lastError.Clear();
  }
  // A bounded number of passes: loopback delivers at once.
  bool PassUntil(const std::function<bool()>& done, int passes = 60) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  std::string Await(ScriptedRtspServer& server) {
    std::optional<std::string> request;
    EXPECT_TRUE(PassUntil([&] { return (request = server.Request()).has_value(); })) << "no request came";
    return request.value_or("");
  }
  // No request reaches the server within some passes.
  bool Quiet(ScriptedRtspServer& server) {
    std::optional<std::string> request;
    const bool came = PassUntil([&] { return (request = server.Request()).has_value(); }, 20);
    if (came) ADD_FAILURE() << "unexpected request: " << ScriptedRtspServer::RequestLine(*request);
    return !came;
  }

  bool audioHandlers = false;  // PCMU gets the counting handler instead of the factory's
  UnitFrameHandler* unitHandler = nullptr;
  UnitAudioHandler* audioHandler = nullptr;
  std::vector<Frame> frames;
  std::vector<Frame> audioFrames;
  std::vector<std::pair<int, std::string>> records;  // what the owner took after each pass

 private:
};

std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\na=control:*\r\n" + media;
}

const std::string kH264 =
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
    "a=x-layout:quad\r\na=control:track1\r\n";
const std::string kPcmu = "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n";
// An audio codec on neither list of the factory.
const std::string kOpus = "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 OPUS/48000/2\r\na=control:track2\r\n";
const std::string kSecondVideo = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=control:track3\r\n";
const std::string kH263 = "m=video 0 RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\na=control:track1\r\n";

const std::string kPublicWithGetParameter = "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN";
const std::string kPublicWithout = "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN";
const std::string kSetupAnswer = "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 17;timeout=60";

class RtspSessionTest : public ::testing::Test {
 protected:
  // OPTIONS, DESCRIBE and the SETUP of the H.264 track up to PLAY, which is answered.
  void Play(TestSession& s, const std::string& publicAnswer = kPublicWithGetParameter) {
    PlayOn(server, s, publicAnswer);
  }
  // options: what follows the address in the stream text, "#" included.
  static void PlayOn(ScriptedRtspServer& server, TestSession& s, const std::string& publicAnswer,
                     const std::string& options = "") {
    ASSERT_EQ(s.uri.Parse(server.Url() + options), 0);
    s.Connect();
    std::string request = s.Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "OPTIONS");
    server.Reply(request, publicAnswer);
    request = s.Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
    server.Reply(request, "200 OK\r\nContent-Type: application/sdp", Sdp(kH264));
    request = s.Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "SETUP");
    server.Reply(request, kSetupAnswer);
    request = s.Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
    server.Reply(request, "200 OK\r\nSession: 17");
    ASSERT_TRUE(s.PassUntil([&] { return s.State() == RtspSessionState::Playing; }));
  }
  void SendUnit(TestSession& s, std::uint16_t sequence, const Bytes& unit) { SendUnitOn(server, s, sequence, unit); }
  static void SendUnitOn(ScriptedRtspServer& server, TestSession& s, std::uint16_t sequence, const Bytes& unit) {
    const std::size_t before = s.frames.size();
    server.SendInterleaved(0, RtpPacket(sequence, 9000u * sequence, unit, true));
    EXPECT_TRUE(s.PassUntil([&] { return s.frames.size() > before; }));
  }

  ManualClock clock{tessera::platform::SteadyTime(std::chrono::hours(1)), kStartWallMs};
  ScopedClock scoped{clock};
  ScriptedRtspServer server;
  RecordingListener listener;
};

TEST_F(RtspSessionTest, WalksOptionsDescribeOneSetupPerChosenTrackAndPlay) {
  TestSession s(&listener, 7);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
  EXPECT_EQ(listener.transports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 1}}));

  std::string request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "OPTIONS " + server.Url() + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "User-Agent"), "vrel (LIVE555 Streaming Media v2016.11.28)");
  server.Reply(request, kPublicWithGetParameter);

  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "DESCRIBE " + server.Url() + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "User-Agent"), "vrel (LIVE555 Streaming Media v2016.11.28)");
  // A video track, an audio track without a handler and a second video track.
  server.Reply(request, "200 OK\r\nContent-Base: " + server.Url() + "/\r\nContent-Type: application/sdp",
               Sdp(kH264 + kOpus + kSecondVideo));

  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + server.Url() + "/track1 RTSP/1.0");
  EXPECT_EQ(s.State(), RtspSessionState::SetupSent);
  ASSERT_TRUE(s.unitHandler);
  EXPECT_EQ(s.unitHandler->askedWidth, 1920u);
  EXPECT_EQ(s.unitHandler->askedHeight, 1080u);
  EXPECT_EQ(s.records, (std::vector<std::pair<int, std::string>>{
                           {2002, "HandleRtspSetupState: Using 1920x1080, Video buffer initial size set to 1000"}}));
  EXPECT_FALSE(s.TakeSetupComplete());
  server.Reply(request, kSetupAnswer);

  // Neither the audio track nor the second video track is asked for.
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "PLAY " + server.Url() + "/ RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Session"), "17");
  EXPECT_EQ(s.State(), RtspSessionState::Playing);
  EXPECT_TRUE(s.TakeSetupComplete());
  EXPECT_FALSE(s.TakeSetupComplete());
  EXPECT_EQ(s.GetSdpAttribute("video", "a=x-layout"), "quad");
  EXPECT_EQ(s.GetSdpAttribute("video", "a=absent"), "");
  EXPECT_EQ(s.GetSdpAttribute("audio", "a=control"), "");
  server.Reply(request, "200 OK\r\nSession: 17");

  SendUnit(s, 1, {0x65, 0x88, 0x84, 0x21});
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].bytes, (Bytes{0x65, 0x88, 0x84, 0x21}));
  EXPECT_EQ(s.frames[0].type, kFrameTypeI);
  EXPECT_EQ(s.frames[0].codec, kCodecH264);
  EXPECT_TRUE(listener.errors.empty());
}

// Keep-alives go out with the first frame more than half the session time-out (60 s) after the last one.
TEST_F(RtspSessionTest, KeepAlivesFollowWhatOptionsListed) {
  const struct {
    std::string publicAnswer;
    std::string method;
  } cases[] = {{kPublicWithGetParameter, "GET_PARAMETER"}, {kPublicWithout, "SET_PARAMETER"}};
  std::uint16_t sequence = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    ASSERT_NO_FATAL_FAILURE(PlayOn(camera, s, c.publicAnswer));

    clock.Advance(std::chrono::seconds(30));
    SendUnitOn(camera, s, sequence++, {0x41, 0x01});
    EXPECT_TRUE(s.Quiet(camera));

    clock.Advance(std::chrono::seconds(1));
    SendUnitOn(camera, s, sequence++, {0x41, 0x02});
    const std::string request = s.Await(camera);
    EXPECT_EQ(ScriptedRtspServer::RequestLine(request), c.method + " " + camera.Url() + " RTSP/1.0");
    EXPECT_EQ(ScriptedRtspServer::Header(request, "Session"), "17");
    // Neither a parameter name nor a value: no body at all.
    EXPECT_FALSE(ScriptedRtspServer::Header(request, "Content-Length"));
    camera.Reply(request, "200 OK\r\nSession: 17");

    // The next one is counted from this one.
    clock.Advance(std::chrono::seconds(30));
    SendUnitOn(camera, s, sequence++, {0x41, 0x03});
    EXPECT_TRUE(s.Quiet(camera));
    clock.Advance(std::chrono::seconds(1));
    SendUnitOn(camera, s, sequence++, {0x41, 0x04});
    EXPECT_EQ(ScriptedRtspServer::Method(s.Await(camera)), c.method);
  }
}

// Nothing polls the session: after half a minute without a pass, the one pass that the camera's next unit
// wakes delivers the frame and sends the keep-alive that fell due.
TEST_F(RtspSessionTest, TheKeepAliveThatFellDueGoesOutInThePassOfTheNextUnit) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  auto& loop = tessera::platform::GetEventLoop();
  clock.Advance(std::chrono::seconds(31));
  // The receiver reports that fell due meanwhile go out first, in a pass of their own.
  loop.RunOnce(tessera::platform::SteadyNow());
  ASSERT_FALSE(loop.NextDue() && *loop.NextDue() <= tessera::platform::SteadyNow()) << "nothing else is due";

  const std::size_t before = s.frames.size();
  server.SendInterleaved(0, RtpPacket(1, 9000u, {0x41, 0x01}, true));
  // One pass: loopback has the unit there at once.
  loop.RunOnce(tessera::platform::SteadyNow());
  EXPECT_EQ(loop.LastReadyCount(), 1u);
  EXPECT_EQ(s.frames.size(), before + 1);
  const auto request = server.Request();
  ASSERT_TRUE(request.has_value()) << "the keep-alive left in the same pass";
  EXPECT_EQ(ScriptedRtspServer::Method(*request), "GET_PARAMETER");
}

// The stream options that shape the session: "tunnel_alive" picks the keep-alive mode (the socket
// transports keep to the Auto choice whatever it says) and, when it names none or no known mode, turns
// the receiver reports off, as "RR_override" does; "getparameter_override" stops keep-alives from video.
TEST_F(RtspSessionTest, StreamOptionsChooseKeepAliveModeReceiverReportsAndVideoKeepAlives) {
  const struct {
    std::string options;
    RtspKeepAliveMode mode;
    bool reports;
    bool videoKeepAlive;
  } cases[] = {
      {"", RtspKeepAliveMode::Auto, true, true},
      {"#tunnel_alive=none", RtspKeepAliveMode::None, false, true},
      {"#tunnel_alive=Options", RtspKeepAliveMode::Options, true, true},
      {"#tunnel_alive=sometimes", RtspKeepAliveMode::Unrecognised, false, true},
      {"#RR_override=on", RtspKeepAliveMode::Auto, false, true},
      {"#getparameter_override=1", RtspKeepAliveMode::Auto, true, false},
  };
  std::uint16_t sequence = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    ASSERT_NO_FATAL_FAILURE(PlayOn(camera, s, kPublicWithGetParameter, c.options));
    EXPECT_EQ(s.keepAliveMode, c.mode);

    // Past half the session time-out and past several report intervals.
    clock.Advance(std::chrono::seconds(31));
    SendUnitOn(camera, s, sequence++, {0x41, 0x01});
    if (c.videoKeepAlive) {
      EXPECT_EQ(ScriptedRtspServer::Method(s.Await(camera)), "GET_PARAMETER");
    } else {
      EXPECT_TRUE(s.Quiet(camera));
    }
    const bool reported = s.PassUntil(
        [&] {
          static_cast<void>(camera.Request());
          return camera.interleavedFromClient > 0;
        },
        20);
    EXPECT_EQ(reported, c.reports);
  }
}

TEST_F(RtspSessionTest, TeardownCompletesWithStreamTorndown) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  std::vector<std::pair<int, std::string>> done;
  s.Teardown([&done](int code, const std::string& text) { done.emplace_back(code, text); });
  EXPECT_EQ(s.State(), RtspSessionState::TeardownSent);
  const std::string request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "TEARDOWN " + server.Url() + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Session"), "17");
  EXPECT_TRUE(done.empty());
  server.Reply(request, "200 OK");
  ASSERT_TRUE(s.PassUntil([&] { return !done.empty(); }));
  EXPECT_EQ(done, (std::vector<std::pair<int, std::string>>{{0, "Stream Torndown"}}));
  EXPECT_EQ(s.State(), RtspSessionState::Idle);
  EXPECT_TRUE(s.Quiet(server));
}

// Before a description there is nothing to tear down on the camera: the session ends on the next pass.
// Without a client the completion waits for the end of a later session.
TEST_F(RtspSessionTest, TeardownWithoutDescriptionEndsLocally) {
  TestSession s(&listener);
  std::vector<std::string> done;
  s.Teardown([&done](int, const std::string& text) { done.push_back("first " + text); });
  EXPECT_EQ(s.State(), RtspSessionState::Idle);
  s.Pass();
  EXPECT_TRUE(done.empty());

  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(server)), "OPTIONS");
  s.Teardown([&done](int code, const std::string& text) { done.push_back(std::to_string(code) + " " + text); });
  EXPECT_EQ(s.State(), RtspSessionState::TornDown);
  EXPECT_TRUE(done.empty());
  s.Pass();
  EXPECT_EQ(done, (std::vector<std::string>{"0 Stream Torndown"}));
  EXPECT_EQ(s.State(), RtspSessionState::Idle);
}

// A refusal is recorded for the owner, the session asks for nothing more, and the owner is told once that
// the session has ended, so that it need not wait for the media to stop.
TEST_F(RtspSessionTest, RefusalsBecomeTheLastErrorAndEndTheSequence) {
  const struct {
    std::string method;  // the request that is refused
    std::string status;
    int code;
    std::string text;
    std::string end;
  } cases[] = {
      {"OPTIONS", "401 Unauthorized", 401, "RTSP OPTIONS: Unauthorized", "OPTIONS answered 401"},
      {"DESCRIBE", "404 Not Found", 404, "RTSP DESCRIBE: Not Found", "DESCRIBE answered 404"},
      {"DESCRIBE", "503 Service Unavailable", 503, "RTSP DESCRIBE: Service Unavailable", "DESCRIBE answered 503"},
      {"SETUP", "461 Unsupported Transport", 461, "RTSP SETUP: Unsupported Transport", "SETUP answered 461"},
      {"SETUP", "454 Session Not Found", 454, "RTSP SETUP: Session Not Found", "SETUP answered 454"},
      {"SETUP", "500 Internal Server Error", 500, "RTSP SETUP: Internal Server Error", "SETUP answered 500"},
      {"PLAY", "455 Method Not Valid in This State", 455, "RTSP PLAY: Method Not Valid in This State",
       "PLAY answered 455"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    s.Connect();
    for (;;) {
      const std::string request = s.Await(camera);
      const std::string method = ScriptedRtspServer::Method(request);
      ASSERT_FALSE(method.empty());
      if (method == c.method) {
        camera.Reply(request, c.status);
        break;
      }
      if (method == "OPTIONS") camera.Reply(request, kPublicWithout);
      if (method == "DESCRIBE") camera.Reply(request, "200 OK\r\nContent-Type: application/sdp", Sdp(kH264));
      if (method == "SETUP") camera.Reply(request, kSetupAnswer);
    }
    const RtspSessionState refusedIn = s.State();
    ASSERT_TRUE(s.PassUntil([&] { return !s.records.empty() && s.records.back().first == c.code; }));
    EXPECT_EQ(s.records.back().second, c.text);
    EXPECT_TRUE(s.Quiet(camera));
    EXPECT_EQ(s.State(), refusedIn);
    EXPECT_EQ(s.TakeSessionEnd(), c.end);
    EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);
    EXPECT_TRUE(std::none_of(listener.errors.begin(), listener.errors.end(), [](const auto& error) {
      return error.first == 503;
    })) << "only a refused SETUP reaches the listener";
  }
}

// The camera closing a playing session's connection ends the session: the owner hears it once, its
// TEARDOWN does not open a connection again for itself, and the next Connect opens one of its own.
TEST_F(RtspSessionTest, AConnectionTheCameraClosesEndsTheSessionWithoutATeardown) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);
  server.CloseConnection();
  ASSERT_TRUE(s.PassUntil([&] { return !listener.errors.empty(); }));
  EXPECT_EQ(listener.errors.back().first, 104);
  EXPECT_EQ(s.TakeSessionEnd(), "the connection was closed");
  EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);

  std::vector<std::string> done;
  s.Teardown([&done](int code, const std::string& text) { done.push_back(std::to_string(code) + " " + text); });
  ASSERT_TRUE(s.PassUntil([&] { return !done.empty(); }));
  EXPECT_EQ(done, (std::vector<std::string>{"0 Stream Torndown"}));
  EXPECT_TRUE(s.Quiet(server)) << "no connection is opened for the TEARDOWN";
  EXPECT_EQ(s.TakeSessionEnd(), std::nullopt) << "a session being ended records no end of its own";

  s.Connect();
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(server)), "OPTIONS");
}

// A Connect while the TEARDOWN waits for its answer (the owner reopening a stream it has just closed)
// sends no second TEARDOWN: the old session ends with its completion, and the new one starts at once.
TEST_F(RtspSessionTest, AConnectWhileTheTeardownIsOutOpensAtOnceWithoutASecondOne) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  std::vector<std::string> done;
  s.Teardown([&done](int code, const std::string& text) { done.push_back(std::to_string(code) + " " + text); });
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(server)), "TEARDOWN");

  ScriptedRtspServer next;
  ASSERT_EQ(s.uri.Parse(next.Url()), 0);
  s.Connect();
  EXPECT_EQ(done, (std::vector<std::string>{"0 Stream Torndown"}));
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(next)), "OPTIONS");
  EXPECT_TRUE(s.Quiet(server));
}

// A camera that closes the connection while the TEARDOWN is out, after its answer or instead of one: the
// session ends with its completion, and the next Connect opens a session of its own.
TEST_F(RtspSessionTest, AConnectionClosedWhileTheTeardownIsOutEndsTheSession) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered, then closed" : "closed unanswered");
    ScriptedRtspServer camera;
    TestSession s(&listener);
    ASSERT_NO_FATAL_FAILURE(PlayOn(camera, s, kPublicWithout));
    std::vector<std::string> done;
    s.Teardown([&done](int code, const std::string& text) { done.push_back(std::to_string(code) + " " + text); });
    const std::string teardown = s.Await(camera);
    ASSERT_EQ(ScriptedRtspServer::Method(teardown), "TEARDOWN");
    if (answered) camera.Reply(teardown, "200 OK\r\nSession: 17");
    camera.CloseConnection();
    ASSERT_TRUE(s.PassUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, (std::vector<std::string>{"0 Stream Torndown"}));
    EXPECT_EQ(s.TakeSessionEnd(), std::nullopt) << "a session being ended records no end of its own";

    s.Connect();
    EXPECT_EQ(ScriptedRtspServer::Method(s.Await(camera)), "OPTIONS");
  }
}

TEST_F(RtspSessionTest, SetupRefusedAs503GoesToTheListener) {
  const struct {
    bool backchannel;
    std::string text;
  } cases[] = {{false, "Service Unavailable"}, {true, "Backchannel Audio"}};
  for (const auto& c : cases) {
    ScriptedRtspServer camera;
    RecordingListener heard;
    TestSession s(&heard);
    s.backchannelEnabled = c.backchannel;
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    s.Connect();
    camera.Reply(s.Await(camera), kPublicWithout);
    camera.Reply(s.Await(camera), "200 OK\r\nContent-Type: application/sdp", Sdp(kH264));
    camera.Reply(s.Await(camera), "503 Service Unavailable");
    ASSERT_TRUE(s.PassUntil([&] { return !heard.errors.empty(); }));
    EXPECT_EQ(heard.errors, (std::vector<std::pair<int, std::string>>{{503, c.text}}));
    EXPECT_TRUE(s.Quiet(camera));
  }
}

const std::string kBackchannel = "m=audio 0 RTP/AVP 0\r\na=control:back\r\na=sendonly\r\n";
const std::string kBackSetupAnswer = "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: 17";
constexpr char kRequire[] = "www.onvif.org/ver20/backchannel";

// The payloads of the client's interleaved packets on one channel, in order.
std::vector<Bytes> ChannelPayloads(const std::string& raw, std::uint8_t channel) {
  std::vector<Bytes> payloads;
  std::size_t at = 0;
  while (at + 4 <= raw.size() && raw[at] == '$') {
    const std::size_t length = static_cast<std::uint8_t>(raw[at + 2]) << 8 | static_cast<std::uint8_t>(raw[at + 3]);
    if (at + 4 + length > raw.size()) break;
    if (static_cast<std::uint8_t>(raw[at + 1]) == channel && length >= 12)
      payloads.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            raw.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  return payloads;
}

// The back-channel is set up after the video, every request requires it, and host audio goes to the
// camera as one RTP packet per 20 ms block, at the pace the camera plays it.
TEST_F(RtspSessionTest, HostAudioGoesOutOnTheBackChannelOneBlockPerItsDuration) {
  TestSession s(&listener);
  s.backchannelEnabled = s.backchannelSupported = true;
  s.DisableReceiverReports();
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  server.Reply(s.Await(server), kPublicWithout);
  std::string request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), kRequire);
  server.Reply(request, "200 OK\r\nContent-Base: " + server.Url() + "/\r\nContent-Type: application/sdp",
               Sdp(kH264 + kBackchannel));
  server.Reply(s.Await(server), kSetupAnswer);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + server.Url() + "/back RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), kRequire);
  server.Reply(request, kBackSetupAnswer);
  request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), kRequire);
  // From now: a server with a live source and the back-channel cannot seek it to 0.
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Range"), "npt=now-");
  server.Reply(request, "200 OK\r\nSession: 17");

  Bytes sent;
  for (int i = 0; i < 5; ++i) {
    Bytes block(160, static_cast<std::uint8_t>(0x10 + i));
    block[0] = static_cast<std::uint8_t>(i);
    sent.insert(sent.end(), block.begin(), block.end());
    s.SendBackchannelAudio(block.data(), block.size());
  }
  Bytes received;
  std::vector<Bytes> payloads;
  for (int block = 0; block < 5; ++block) {
    for (int pass = 0; pass < 5; ++pass) s.Pass();
    const auto now = ChannelPayloads(server.TakeRaw(), 4);
    ASSERT_EQ(now.size(), 1u) << "block " << block << ": one packet per 20 ms";
    EXPECT_EQ(now[0].size(), 160u);
    received.insert(received.end(), now[0].begin(), now[0].end());
    clock.Advance(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(listener.errors.empty());
}

// A camera that refuses the back-channel's SETUP with 503 still streams: the session goes on to PLAY
// without it, and host audio goes nowhere.
TEST_F(RtspSessionTest, ABackChannelRefusedWith503LeavesTheVideoPlaying) {
  TestSession s(&listener);
  s.backchannelEnabled = s.backchannelSupported = true;
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  server.Reply(s.Await(server), kPublicWithout);
  server.Reply(s.Await(server), "200 OK\r\nContent-Type: application/sdp", Sdp(kBackchannel + kH264));
  std::string request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "SETUP");
  server.Reply(request, "503 Service Unavailable");
  request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "SETUP");
  server.Reply(request, kSetupAnswer);
  request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
  server.Reply(request, "200 OK\r\nSession: 17");
  EXPECT_EQ(listener.errors, (std::vector<std::pair<int, std::string>>{{503, "Backchannel Audio"}}));
  EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);
  SendUnit(s, 1, {0x65, 0x01});
  const Bytes block(160, 0xD5);
  s.SendBackchannelAudio(block.data(), block.size());
  for (int pass = 0; pass < 5; ++pass) s.Pass();
  EXPECT_TRUE(ChannelPayloads(server.TakeRaw(), 4).empty());
}

// A server that does not know the back-channel refuses the DESCRIBE that requires it (551; some cameras
// 503): the stream is described once more without the requirement and plays without a back-channel.
TEST_F(RtspSessionTest, ADescribeRefusedForTheBackChannelIsAskedAgainWithoutIt) {
  const struct {
    std::string answer;
    int code;
    std::string reason;
  } cases[] = {
      {"551 Option not supported\r\nUnsupported: www.onvif.org/ver20/backchannel", 551, "Option not supported"},
      {"503 Service Unavailable", 503, "Service Unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    s.backchannelEnabled = s.backchannelSupported = true;
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    s.Connect();
    camera.Reply(s.Await(camera), kPublicWithout);
    std::string request = s.Await(camera);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
    EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), kRequire);
    camera.Reply(request, c.answer);
    request = s.Await(camera);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
    EXPECT_FALSE(ScriptedRtspServer::Header(request, "Require"));
    EXPECT_EQ(s.records, (std::vector<std::pair<int, std::string>>{
                             {c.code, "RTSP DESCRIBE: The camera refused the audio back-channel (" + c.reason +
                                          "); streaming without it"}}));
    camera.Reply(request, "200 OK\r\nContent-Type: application/sdp", Sdp(kH264 + kBackchannel));
    request = s.Await(camera);
    EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + camera.Url() + "/track1 RTSP/1.0");
    EXPECT_FALSE(ScriptedRtspServer::Header(request, "Require"));
    camera.Reply(request, kSetupAnswer);
    request = s.Await(camera);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
    EXPECT_FALSE(ScriptedRtspServer::Header(request, "Require"));
    camera.Reply(request, "200 OK\r\nSession: 17");
    EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);
    SendUnitOn(camera, s, 1, {0x65, 0x01});
  }
}

// The DESCRIBE without the back-channel is asked for once: refused again, the conversation ends.
TEST_F(RtspSessionTest, ADescribeRefusedAgainWithoutTheBackChannelEndsTheConversation) {
  TestSession s(&listener);
  s.backchannelEnabled = s.backchannelSupported = true;
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  server.Reply(s.Await(server), kPublicWithout);
  server.Reply(s.Await(server), "503 Service Unavailable");
  const std::string request = s.Await(server);
  ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
  server.Reply(request, "503 Service Unavailable");
  ASSERT_TRUE(s.PassUntil([&] { return s.records.size() == 2; }));
  EXPECT_EQ(s.records[1], (std::pair<int, std::string>{503, "RTSP DESCRIBE: Service Unavailable"}));
  EXPECT_EQ(s.TakeSessionEnd(), std::optional<std::string>("DESCRIBE answered 503"));
  EXPECT_TRUE(s.Quiet(server)) << "no third DESCRIBE";
}

// A back-channel SETUP refused with any answer leaves the session playing its video; after 551 the rest
// of the session no longer requires the back-channel.
TEST_F(RtspSessionTest, ABackChannelSetupRefusedWithAnotherAnswerLeavesTheVideoPlaying) {
  const struct {
    std::string answer;
    int code;
    bool requiredOnPlay;
  } cases[] = {{"551 Option not supported", 551, false},
               {"400 Bad Request", 400, true},
               {"461 Unsupported transport", 461, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    s.backchannelEnabled = s.backchannelSupported = true;
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    s.Connect();
    camera.Reply(s.Await(camera), kPublicWithout);
    camera.Reply(s.Await(camera), "200 OK\r\nContent-Type: application/sdp", Sdp(kH264 + kBackchannel));
    camera.Reply(s.Await(camera), kSetupAnswer);
    std::string request = s.Await(camera);
    EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + camera.Url() + "/back RTSP/1.0");
    camera.Reply(request, c.answer);
    request = s.Await(camera);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
    EXPECT_EQ(ScriptedRtspServer::Header(request, "Require").has_value(), c.requiredOnPlay);
    EXPECT_EQ(ScriptedRtspServer::Header(request, "Range"), "npt=0.000-") << "no back-channel: as any stream";
    camera.Reply(request, "200 OK\r\nSession: 17");
    const auto refusal =
        std::find_if(s.records.begin(), s.records.end(), [&](const auto& r) { return r.first == c.code; });
    ASSERT_NE(refusal, s.records.end());
    EXPECT_TRUE(refusal->second.starts_with("RTSP SETUP: The camera refused the audio back-channel"))
        << refusal->second;
    EXPECT_EQ(s.TakeSessionEnd(), std::nullopt);
    SendUnitOn(camera, s, 1, {0x65, 0x01});
    const Bytes block(160, 0xD5);
    s.SendBackchannelAudio(block.data(), block.size());
    for (int pass = 0; pass < 5; ++pass) s.Pass();
    EXPECT_TRUE(ChannelPayloads(camera.TakeRaw(), 4).empty());
  }
}

TEST_F(RtspSessionTest, ADescriptionWithoutMediaIsRecordedAndClosesTheSession) {
  TestSession s(&listener);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  server.Reply(s.Await(server), kPublicWithout);
  server.Reply(s.Await(server), "200 OK\r\nContent-Type: application/sdp", Sdp(""));
  ASSERT_TRUE(s.PassUntil([&] { return !s.records.empty(); }));
  EXPECT_EQ(s.records.back(), (std::pair<int, std::string>{-1, "RTSP DESCRIBE: No media in the session description"}));
  EXPECT_EQ(s.State(), RtspSessionState::DescribeSent);
  // Nothing but the closing TEARDOWN may follow.
  for (int pass = 0; pass < 20; ++pass) {
    s.Pass();
    if (const auto request = server.Request()) {
      EXPECT_EQ(ScriptedRtspServer::Method(*request), "TEARDOWN");
    }
  }
}

TEST_F(RtspSessionTest, AudioIsSetUpWhenWantedAndWaitsForTheFirstVideoKeyFrame) {
  for (const bool audioEnabled : {false, true}) {
    SCOPED_TRACE(audioEnabled ? "audio enabled" : "audio disabled");
    ScriptedRtspServer camera;
    TestSession s(&listener);
    s.audioHandlers = true;
    s.audioEnabled = audioEnabled;
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    s.Connect();
    camera.Reply(s.Await(camera), kPublicWithout);
    camera.Reply(s.Await(camera), "200 OK\r\nContent-Base: " + camera.Url() + "/\r\nContent-Type: application/sdp",
                 Sdp(kH264 + kPcmu));
    std::string request = s.Await(camera);
    EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + camera.Url() + "/track1 RTSP/1.0");
    camera.Reply(request, kSetupAnswer);
    ASSERT_TRUE(s.unitHandler);
    s.unitHandler->waitForIdr = true;
    request = s.Await(camera);
    if (audioEnabled) {
      EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + camera.Url() + "/track2 RTSP/1.0");
      camera.Reply(request, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: 17;timeout=60");
      request = s.Await(camera);
    }
    ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
    camera.Reply(request, "200 OK\r\nSession: 17");
    if (!audioEnabled) {
      EXPECT_EQ(s.audioHandler, nullptr);
      continue;
    }
    ASSERT_TRUE(s.audioHandler);

    camera.SendInterleaved(2, RtpPacket(1, 160, Bytes(160, 0xFF), true, 0));
    camera.SendInterleaved(0, RtpPacket(1, 9000, {0x41, 0x9A}, true));
    for (int i = 0; i < 20; ++i) s.Pass();
    EXPECT_EQ(s.audioHandler->handled, 0);
    EXPECT_TRUE(s.audioFrames.empty());

    camera.SendInterleaved(0, RtpPacket(2, 18000, {0x65, 0x88}, true));
    ASSERT_TRUE(s.PassUntil([&] { return !s.frames.empty(); }));
    camera.SendInterleaved(2, RtpPacket(2, 320, Bytes(160, 0x7F), true, 0));
    ASSERT_TRUE(s.PassUntil([&] { return !s.audioFrames.empty(); }));
    EXPECT_EQ(s.audioHandler->handled, 1);
    EXPECT_EQ(s.audioFrames[0].bytes, Bytes(160, 0x7F));
    EXPECT_EQ(s.audioFrames[0].codec, kCodecAudio);
  }
}

// A video track that no handler of this build takes is not asked for: the camera would send a stream that
// no one reads.
TEST_F(RtspSessionTest, AVideoTrackWithoutHandlerIsNotSetUp) {
  TestSession s(&listener);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  server.Reply(s.Await(server), kPublicWithout);
  server.Reply(s.Await(server), "200 OK\r\nContent-Type: application/sdp", Sdp(kH263 + kOpus));
  const std::string request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::Method(request), "PLAY");
  ASSERT_FALSE(s.records.empty());
  EXPECT_EQ(s.records.front(),
            (std::pair<int, std::string>{-1, "RTSP AFTER SETUP: No packet handler for Video codec H263"}));
}

// A live stream and a replay of the same input share device, input and stream numbers; neither may lose
// the other's answers.
TEST_F(RtspSessionTest, SessionsOfTheSameStreamNumbersKeepTheirOwnReplies) {
  ScriptedRtspServer replayCamera;
  TestSession live(&listener);
  TestSession replay(&listener);
  ASSERT_EQ(live.uri.Parse(server.Url()), 0);
  ASSERT_EQ(replay.uri.Parse(replayCamera.Url()), 0);
  live.Connect();
  const std::string liveOptions = live.Await(server);
  replay.Connect();
  const std::string replayOptions = replay.Await(replayCamera);
  server.Reply(liveOptions, kPublicWithout);
  replayCamera.Reply(replayOptions, kPublicWithout);
  std::optional<std::string> liveNext, replayNext;
  ASSERT_TRUE(live.PassUntil([&] {
    replay.Pass();
    if (!liveNext) liveNext = server.Request();
    if (!replayNext) replayNext = replayCamera.Request();
    return liveNext && replayNext;
  }));
  EXPECT_EQ(ScriptedRtspServer::Method(*liveNext), "DESCRIBE");
  EXPECT_EQ(ScriptedRtspServer::Method(*replayNext), "DESCRIBE");
}

// What an event does to the state it finds. The transport's reports come in any state: the tunnel says
// its connection is not open while it asks again with credentials, and a connection that opens again with
// nothing to send ends the conversation.
TEST_F(RtspSessionTest, AnEventMovesTheStateItFinds) {
  enum class Stage { Idle, OptionsOnTheWire, Playing };
  using transport::EConnectionErrorCode;
  using transport::EConnectionStatus;
  using Event = std::function<void(TestSession&, ScriptedRtspServer&, const std::string& options)>;
  const auto report = [](EConnectionStatus status) {
    return [status](TestSession& s, ScriptedRtspServer&, const std::string&) {
      s.OnConnectionStatus(status, EConnectionErrorCode::None);
    };
  };
  const auto passUntil = [](RtspSessionState state) {
    return [state](TestSession& s, ScriptedRtspServer&, const std::string&) {
      s.PassUntil([&] { return s.State() == state; });
    };
  };
  const auto then = [](Event first, Event second) {
    return [first, second](TestSession& s, ScriptedRtspServer& camera, const std::string& options) {
      first(s, camera, options);
      second(s, camera, options);
    };
  };
  const struct {
    const char* name;
    Stage stage;
    Event event;
    RtspSessionState state;
  } cases[] = {
      {"connect", Stage::Idle, [](TestSession& s, ScriptedRtspServer&, const std::string&) { s.Connect(); },
       RtspSessionState::OptionsSent},
      {"not open while asking again", Stage::OptionsOnTheWire, report(EConnectionStatus::NotOpen),
       RtspSessionState::TransportNotReady},
      {"the answer after asking again", Stage::OptionsOnTheWire,
       then(report(EConnectionStatus::NotOpen),
            [](TestSession& s, ScriptedRtspServer& camera, const std::string& options) {
              camera.Reply(options, kPublicWithout);
              EXPECT_EQ(ScriptedRtspServer::Method(s.Await(camera)), "DESCRIBE");
            }),
       RtspSessionState::DescribeSent},
      {"a failed connection", Stage::OptionsOnTheWire, report(EConnectionStatus::Failed),
       RtspSessionState::OptionsSent},
      {"opened again", Stage::Playing, report(EConnectionStatus::Open), RtspSessionState::TransportReady},
      {"opened again with nothing to send", Stage::Playing,
       then(report(EConnectionStatus::Open), passUntil(RtspSessionState::Idle)), RtspSessionState::Idle},
      {"the camera closed the connection", Stage::Playing,
       then([](TestSession&, ScriptedRtspServer& camera, const std::string&) { camera.CloseConnection(); },
            passUntil(RtspSessionState::TransportNotReady)),
       RtspSessionState::TransportNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRtspServer camera;
    TestSession s(&listener);
    std::string options;
    ASSERT_EQ(s.uri.Parse(camera.Url()), 0);
    if (c.stage == Stage::OptionsOnTheWire) {
      s.Connect();
      options = s.Await(camera);
      ASSERT_EQ(ScriptedRtspServer::Method(options), "OPTIONS");
    }
    if (c.stage == Stage::Playing) {
      ASSERT_NO_FATAL_FAILURE(PlayOn(camera, s, kPublicWithout));
    }
    c.event(s, camera, options);
    EXPECT_EQ(s.State(), c.state) << RtspStateName(s.State());
    EXPECT_NE(s.lastError.code, kRtspNoticeRefusedMove) << s.lastError.text;
    for (const auto& record : s.records) {
      EXPECT_NE(record.first, kRtspNoticeRefusedMove) << record.second;
    }
  }
}

// Connect on a running session closes it (TEARDOWN, state kept); the next Connect starts again.
TEST_F(RtspSessionTest, ConnectTwiceClosesThenReopens) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  s.Connect();
  EXPECT_EQ(s.State(), RtspSessionState::Playing);
  const std::string teardown = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::Method(teardown), "TEARDOWN");
  // The answer belongs to a client that is gone; it reaches no one.
  server.Reply(teardown, "200 OK");
  EXPECT_TRUE(s.Quiet(server));
  EXPECT_EQ(s.State(), RtspSessionState::Playing);

  ScriptedRtspServer next;
  ASSERT_EQ(s.uri.Parse(next.Url()), 0);
  s.Connect();
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(next)), "OPTIONS");
}

// The owner that closes a silent stream may open it again before the next pass has ended the old
// session: the old connection goes, and the new one's replies reach the session.
TEST_F(RtspSessionTest, AConnectRightAfterALocalTeardownOpensAConnectionOfItsOwn) {
  TestSession s(&listener);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(server)), "OPTIONS");
  std::vector<std::string> done;
  s.Teardown([&done](int code, const std::string& text) { done.push_back(std::to_string(code) + " " + text); });
  ASSERT_EQ(s.State(), RtspSessionState::TornDown);

  ScriptedRtspServer next;
  ASSERT_EQ(s.uri.Parse(next.Url()), 0);
  s.Connect();
  EXPECT_EQ(done, (std::vector<std::string>{"0 Stream Torndown"}));
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
  const std::string options = s.Await(next);
  ASSERT_EQ(ScriptedRtspServer::Method(options), "OPTIONS");
  next.Reply(options, kPublicWithout);
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(next)), "DESCRIBE");
  EXPECT_TRUE(s.Quiet(server));
}

// A session closed after it was torn down keeps its state but has no client left to end: the next Connect
// starts a conversation of its own, which the following passes leave running.
TEST_F(RtspSessionTest, AConnectAfterATornDownSessionWasClosedStartsAgain) {
  TestSession s(&listener);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  s.Connect();
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(server)), "OPTIONS");
  s.Teardown([](int, const std::string&) {});
  ASSERT_EQ(s.State(), RtspSessionState::TornDown);
  s.CloseSession();

  ScriptedRtspServer next;
  ASSERT_EQ(s.uri.Parse(next.Url()), 0);
  s.Connect();
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
  EXPECT_NE(s.lastError.code, kRtspNoticeRefusedMove) << s.lastError.text;
  const std::string options = s.Await(next);
  ASSERT_EQ(ScriptedRtspServer::Method(options), "OPTIONS");
  next.Reply(options, kPublicWithout);
  EXPECT_EQ(ScriptedRtspServer::Method(s.Await(next)), "DESCRIBE");
  EXPECT_EQ(s.State(), RtspSessionState::DescribeSent);
}

TEST_F(RtspSessionTest, ATypeThatNoTransportCarriesMakesNoClient) {
  TestSession s(&listener, 9);
  ASSERT_EQ(s.uri.Parse("http://127.0.0.1/x"), 0);
  s.Connect();
  EXPECT_EQ(listener.transports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{9, 0}}));
  EXPECT_EQ(s.State(), RtspSessionState::Idle);
  s.Pass();
  EXPECT_EQ(s.State(), RtspSessionState::Idle);
}

TEST_F(RtspSessionTest, AConnectMoreThanAMinuteAfterResetIsNoticedAndStillConnects) {
  TestSession s(&listener);
  ASSERT_EQ(s.uri.Parse(server.Url()), 0);
  clock.Advance(std::chrono::seconds(60));
  s.Connect();
  EXPECT_TRUE(listener.errors.empty());
  s.Connect();  // closes the first
  clock.Advance(std::chrono::seconds(1));
  s.Connect();
  EXPECT_EQ(listener.errors, (std::vector<std::pair<int, std::string>>{{28, "Connect Timeout"}}));
  EXPECT_EQ(s.State(), RtspSessionState::OptionsSent);
}

// A unit cut to the buffer is not shown: its picture is dropped, the buffer grows and the next unit
// arrives whole.
TEST_F(RtspSessionTest, ACutUnitDropsItsPictureAndGrowsTheBuffer) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  s.records.clear();
  Bytes large(1500, 0x5A);
  large[0] = 0x41;
  server.SendInterleaved(0, RtpPacket(1, 9000, large, true));
  ASSERT_TRUE(s.PassUntil([&] { return s.unitHandler->discarded == 1; }));
  EXPECT_TRUE(s.frames.empty());
  EXPECT_EQ(s.records, (std::vector<std::pair<int, std::string>>{
                           {2003, "ClientDataProc: 1500 byte frame exceeded max of 1000 By 500 Bytes, Buffer "
                                  "Increased."}}));
  SendUnit(s, 2, large);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].bytes, large);
  EXPECT_EQ(s.unitHandler->discarded, 1);
}

// The picture that a cut unit ends is finished and goes to the host like any other.
TEST_F(RtspSessionTest, APictureThatACutUnitEndsStillReachesTheHost) {
  TestSession s(&listener);
  ASSERT_NO_FATAL_FAILURE(Play(s));
  s.unitHandler->cutAnswer = 4;
  Bytes large(1500, 0x5A);
  large[0] = 0x41;
  server.SendInterleaved(0, RtpPacket(1, 9000, large, true));
  ASSERT_TRUE(s.PassUntil([&] { return !s.frames.empty(); }));
  EXPECT_EQ(s.frames[0].bytes, Bytes(large.begin(), large.begin() + 4));
  EXPECT_EQ(s.unitHandler->discarded, 1);
}

// Frame times follow the camera's sender reports while they stay within 60,999 ms of the local clock.
TEST_F(RtspSessionTest, FrameTimesFollowTheSenderReportClockWithinAMinute) {
  const struct {
    int cameraBehindSeconds;
    bool serverTimestamps;
    bool local;
  } cases[] = {{30, false, false}, {61, false, true}, {30, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cameraBehindSeconds) + (c.serverTimestamps ? " local" : ""));
    ScriptedRtspServer camera;
    TestSession s(&listener);
    ASSERT_NO_FATAL_FAILURE(PlayOn(camera, s, kPublicWithout));
    s.serverTimestamps = c.serverTimestamps;
    const std::int64_t now = tessera::platform::WallMs();
    const auto cameraSeconds = static_cast<std::uint32_t>(now / 1000 - c.cameraBehindSeconds);
    camera.SendInterleaved(1, SenderReport(cameraSeconds, 90'000));
    camera.SendInterleaved(0, RtpPacket(1, 90'000, {0x65, 0x01}, true));
    ASSERT_TRUE(s.PassUntil([&] { return !s.frames.empty(); }));
    const std::int64_t expectedMs = c.local ? now : std::int64_t{cameraSeconds} * 1000;
    EXPECT_EQ(s.frames[0].seconds, expectedMs / 1000);
    EXPECT_EQ(s.frames[0].microseconds, expectedMs % 1000 * 1000);
  }
}

}  // namespace
