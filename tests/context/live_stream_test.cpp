// A primary context's live stream against a scripted camera on 127.0.0.1: the context opens the RTSP
// session with its transport choice, logs its address without the credentials, and the watchdog tears a
// session that plays but sends nothing down after ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "context/rtsp_stream.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "support/scripted_rtsp_server.h"
#include "util/delayed_executor.h"

namespace {

using tessera::platform::DescriptorSet;
using tessera::testing::ScriptedRtspServer;

// The log lines the library sends, kept apart from the host fakes, whose byte helpers this file's
// camera also names.
class LogCapture {
 public:
  // The callback is a static function and finds its object through current, so only one capture
  // can be active at a time. The pointer is set before the callback is registered and cleared
  // after it is removed, so no call meets a null pointer.
  LogCapture() {
    current = this;
    tessera::host::SetHostCallback(&LogCapture::Callback);
  }
  ~LogCapture() {
    tessera::host::SetHostCallback(nullptr);
    current = nullptr;
  }
  // Hands out a copy, so a caller that needs iterators must keep the result in a variable of its
  // own.
  std::vector<std::string> LogLines() const { return lines; }

 private:
  static int32_t Callback(HostMessage* m, void*) {
    // Other host messages are ignored. The text is taken by its length and not by a terminator.
    if (m->messageClass == tessera::host::kClassLog && m->subtype == tessera::host::kSubtypeLogLine && m->data != nullptr)
      current->lines.emplace_back(static_cast<const char*>(m->data), m->dataLength);
    return 0;
  }
  static inline LogCapture* current = nullptr;
  std::vector<std::string> lines;
};

constexpr std::int64_t kStartWallMs = 1'767'225'600'000;  // 2026-01-01 00:00:00 UTC

// One H264 video track. The text ends with a line break, so an attribute appended by a test
// becomes a further line of the video section.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:track1\r\n";

// Both ends run in the test's own thread of control: Pass moves the context on, Await does so
// until the camera has a request, and the test then replies. Protocol steps cost no time on the
// manual clock, which moves only when a test advances it.
class LiveStreamTest : public ::testing::Test {
 protected:
  LiveStreamTest() {
    tessera::settings::ParamOverrides overrides;
    // This text selects RTP interleaved in the RTSP connection, which the SETUP check in the first
    // test confirms.
    overrides.transport = "rtsp";
    device.config.SetParamOverrides(overrides);
  }

  // One turn of the loop. The sets are cleared first because FdSet adds to them. There is no wait
  // between FdSet and Perform here, so Perform gets the sets just as FdSet left them.
  void Pass() {
    read.Clear();
    write.Clear();
    except.Clear();
    tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow());
    context.FdSet(read, write, except);
    // Counts the turns in which Perform reports a change; the layout test expects exactly one over
    // three sessions.
    if (context.Perform(read, write, except) != 0) ++changes;
  }
  std::string Await(ScriptedRtspServer& from) {
    std::optional<std::string> request;
    // The camera is asked before each pass, so a request that is already there costs none. The
    // limit of 60 turns a silent client into a failure instead of a hang.
    for (int i = 0; i < 60 && !(request = from.Request()); ++i) Pass();
    EXPECT_TRUE(request.has_value()) << "no request came";
    // The empty string lets the caller's ASSERT on the method stop the test after the failure is
    // recorded.
    return request.value_or("");
  }
  std::string Await() { return Await(camera); }
  // OPTIONS, DESCRIBE with the description, SETUP interleaved and PLAY, each answered as it comes.
  void Play(ScriptedRtspServer& server, const std::string& sdp) {
    std::string request = Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "OPTIONS");
    server.Reply(request, "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN");
    request = Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
    server.Reply(request, "200 OK\r\nContent-Type: application/sdp", sdp);
    request = Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "SETUP");
    server.Reply(request, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 17;timeout=60");
    request = Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
    server.Reply(request, "200 OK\r\nSession: 17");
    // Further passes let the client take in the PLAY answer, as no request follows that could be
    // awaited.
    for (int i = 0; i < 20; ++i) Pass();
  }
  void EndSession(ScriptedRtspServer& server) {
    // Closing only begins the end of the session. The TEARDOWN goes out in later passes, and its
    // answer needs some more.
    context.CloseStream();
    const std::string request = Await(server);
    ASSERT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");
    server.Reply(request, "200 OK\r\nSession: 17");
    for (int i = 0; i < 20; ++i) Pass();
  }
  // Compares the start of a line only, so a test may leave out a varying tail, and a negative
  // check covers every tail.
  bool Logged(const std::string& prefix) const {
    const auto lines = host.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

  tessera::platform::ManualClock clock{tessera::platform::SteadyTime(std::chrono::hours(1)), kStartWallMs};
  tessera::platform::ScopedClock scoped{clock};
  // Declared before the context and so destroyed after it, which keeps the callback in place for
  // lines logged while the context is torn down.
  LogCapture host;
  struct FreshTimers {
    // The executor is shared by the whole process. Resetting it on both sides keeps a timer from
    // one test from firing in another.
    FreshTimers() { ipcam::GetDelayedExecutor().Reset(); }
    ~FreshTimers() { ipcam::GetDelayedExecutor().Reset(); }
  } timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  ScriptedRtspServer camera;
  // The factory makes real RTSP streams, which is what allows the tests to cast Stream() to
  // CRtspStream.
  tessera::context::PrimaryContext context{device, input, [](uint32_t d, int i, int s) {
                                             return std::make_unique<tessera::context::CRtspStream>(d, i, s);
                                           }};
  DescriptorSet read, write, except;
  int changes = 0;
};

TEST_F(LiveStreamTest, PlayingSessionWithoutDataIsTornDownAfterTenSeconds) {
  const std::string url = camera.Url();
  // Puts a user and password into the camera's address, behind the scheme, so that the checks at
  // the end have something to look for in the log.
  context.streamUri = "rtsp://viewer:Wh1sper@" + url.substr(std::string("rtsp://").size());
  context.BeginMediaPlayback();
  EXPECT_TRUE(context.streamOpen);

  std::string request = Await();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "OPTIONS");
  camera.Reply(request, "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN");
  request = Await();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "DESCRIBE");
  camera.Reply(request, "200 OK\r\nContent-Type: application/sdp", kSdp);
  request = Await();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "SETUP");
  EXPECT_NE(ScriptedRtspServer::Header(request, "Transport").value_or("").find("RTP/AVP/TCP"), std::string::npos)
      << "the rtsp transport text plays interleaved";
  camera.Reply(request, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 17;timeout=60");
  request = Await();
  ASSERT_EQ(ScriptedRtspServer::Method(request), "PLAY");
  camera.Reply(request, "200 OK\r\nSession: 17");
  for (int i = 0; i < 20; ++i) Pass();
  // The setting reads rtsp, but the log names the transport rtspt.
  EXPECT_TRUE(Logged("Acme Cam: Using Transport (rtspt)."));

  // The clock has stood still since PLAY, so this is the last millisecond at which the stream may
  // stay open. One more makes ten seconds and closes it.
  clock.Advance(std::chrono::milliseconds(9999));
  context.CheckTimeouts(0, 0);
  EXPECT_TRUE(context.streamOpen);
  clock.Advance(std::chrono::milliseconds(1));
  context.CheckTimeouts(0, 0);
  EXPECT_FALSE(context.streamOpen);
  EXPECT_TRUE(Logged("192.0.2.10: Context Acme Cam. Media open but data timed out. Close and retry"));
  // streamOpen is already false here, yet the stream still has to say goodbye to the camera in the
  // passes that follow.
  request = Await();
  EXPECT_EQ(ScriptedRtspServer::Method(request), "TEARDOWN");

  // Proves that the address line was written at all; without it the loop below could pass on a log
  // with no address.
  EXPECT_TRUE(Logged("Opening Acme Cam. RTSP Uri path: "));
  for (const auto& line : host.LogLines()) {
    EXPECT_EQ(line.find("Wh1sper"), std::string::npos) << line;
    EXPECT_EQ(line.find(device.password), std::string::npos) << line;
  }
}

TEST_F(LiveStreamTest, PelcoLayoutFromTheDescriptionBecomesTheParamsOnceAndAskForTheHostDocument) {
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  // The mode must be set before playing, as the layout is read from the description during the
  // session.
  rtsp->SetMode("Pelco Optera");
  const std::string sdp = kSdp + "a=x-pelco-video-layout:1x4\r\n";
  context.streamUri = camera.Url();
  context.BeginMediaPlayback();
  Play(camera, sdp);
  EXPECT_EQ(rtsp->Params(), "1x4");
  EXPECT_EQ(changes, 1);

  EndSession(camera);
  // Every session gets a server of its own, so the address has to be set again before playing.
  ScriptedRtspServer again;
  context.streamUri = again.Url();
  context.BeginMediaPlayback();
  Play(again, sdp);
  EXPECT_EQ(rtsp->Params(), "1x4");
  EXPECT_EQ(changes, 1) << "the same layout in a later session is no change";

  // The next description names 2x2, unlike the stored 1x4, so a layout read by mistake would show.
  rtsp->SetMode("other");
  EndSession(again);
  ScriptedRtspServer third;
  context.streamUri = third.Url();
  context.BeginMediaPlayback();
  Play(third, kSdp + "a=x-pelco-video-layout:2x2\r\n");
  EXPECT_EQ(rtsp->Params(), "1x4") << "only the Pelco mode reads the layout";
  EXPECT_EQ(changes, 1);
}

TEST_F(LiveStreamTest, OpenTakesTheTransportByItsExactNameAndKeepsTheTlsCheckOfTheLastSecureOpen) {
  using Type = transport::ETransportType;
  // Index 1 makes this a secondary context, which the audio and metadata check below depends on.
  tessera::context::Context second(device, input, 1, [](uint32_t d, int i, int s) {
    return std::make_unique<tessera::context::CRtspStream>(d, i, s);
  });
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(second.Stream());
  // The rows depend on their order, since verifyAfter carries over. The first two ask for the
  // check without a secure open and leave it false; the secure TCP row turns it on, the plain http
  // row keeps it, and the last row, secure without the check, turns it off. Names are case
  // sensitive: tcp is plain TCP, while TCP lands with http.
  const struct {
    const char* name;
    bool secure;
    bool verifyTls;
    Type type;
    bool verifyAfter;
  } cases[] = {
      {"udp", false, true, Type::RtspUdp, false},  {"rtsp", false, true, Type::RtspTcp, false},
      {"tcp", false, false, Type::RtspTcp, false}, {"TCP", false, false, Type::RtspHttp, false},
      {"TCP", true, true, Type::RtspHttps, true},  {"http", false, false, Type::RtspHttp, true},
      {"http", true, false, Type::RtspHttps, false},
  };
  for (const auto& c : cases) {
    // Every row starts from a closing stream, so the later check shows that Open itself ends that
    // state.
    second.CloseStream();
    ASSERT_TRUE(rtsp->Closing());
    tessera::context::StreamOpenRequest request;
    request.uri = "rtsp://127.0.0.1:9/s";
    request.transport = c.name;
    request.secure = c.secure;
    request.verifyTls = c.verifyTls;
    // No pass follows, so only the state that Open sets directly is examined.
    rtsp->Open(second, request);
    EXPECT_EQ(rtsp->uri.transportType, c.type) << c.name << c.secure;
    EXPECT_EQ(rtsp->uri.explicitTransport, c.secure) << c.name;
    EXPECT_EQ(rtsp->verifyTls, c.verifyAfter) << c.name << c.secure;
    EXPECT_FALSE(rtsp->Closing());
    EXPECT_TRUE(rtsp->audioSkipped && rtsp->metadataSkipped) << "a secondary stream carries video alone";
  }
}

TEST_F(LiveStreamTest, StreamErrorsAreLoggedAndOnlyAnUnavailableServiceReachesTheContext) {
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  context.streamUri = "rtsp://127.0.0.1:9/s";
  context.BeginMediaPlayback();
  const auto before = host.LogLines().size();
  // Zero and negative numbers count as no error.
  rtsp->OnError(0, "nothing");
  rtsp->OnError(-3, "nothing");
  EXPECT_EQ(host.LogLines().size(), before) << "no code, no line";
  // Code 28 stops at the stream's own line, while 503 below adds a second line from the context.
  rtsp->OnError(28, "Connect Timeout");
  EXPECT_TRUE(Logged("Acme Cam: Transport error 28 - Connect Timeout."));
  EXPECT_FALSE(Logged("192.0.2.10: Acme Cam Context 0 Transport error (28)"));
  rtsp->OnError(503, "Service Unavailable");
  EXPECT_TRUE(Logged("Acme Cam: Transport error 503 - Service Unavailable."));
  EXPECT_TRUE(Logged("192.0.2.10: Acme Cam Context 0 Transport error (503) Service Unavailable"));
}

TEST_F(LiveStreamTest, AddressThatDoesNotParseLeavesNothingOfTheLastSession) {
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  tessera::context::StreamOpenRequest request;
  // A good address comes first, so there is a host and a path that the failed opens could leave
  // behind.
  request.uri = "rtsp://127.0.0.1:9/first#embed_port=1";
  request.transport = "tcp";
  rtsp->Open(context, request);
  ASSERT_EQ(rtsp->uri.host, "127.0.0.1");
  // No host, no scheme, and a line break that would otherwise add a header line to the request.
  for (const char* text : {"rtsp://", "no address", "rtsp://127.0.0.2/x\r\nCSeq: 9"}) {
    request.uri = text;
    rtsp->Open(context, request);
    EXPECT_TRUE(rtsp->uri.host.empty()) << text;
    EXPECT_TRUE(rtsp->uri.path.empty()) << text;
    const auto lines = host.LogLines();
    // Searched from the end, because the log still holds the lines of the earlier opens.
    const auto opening = std::find_if(lines.rbegin(), lines.rend(),
                                      [](const std::string& line) { return line.starts_with("Opening "); });
    ASSERT_NE(opening, lines.rend());
    // With host and path empty, the bare scheme is left: neither the last address nor the text
    // that failed is shown.
    EXPECT_EQ(*opening, "Opening Acme Cam. RTSP Uri path: rtsp://") << text;
  }
}

}  // namespace
