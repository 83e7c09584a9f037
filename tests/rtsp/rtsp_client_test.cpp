// The client, its transports and the media path against a scripted RTSP server on loopback. The server is
// driven by the test on the same thread: each pass runs the client's scheduler through the process-wide
// readiness, and the server answers what it has read in between.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "rtsp/authenticator.h"
#include "rtsp/byte_order.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtsp_client.h"
#include "rtsp/socket_transport.h"
#include "rtsp/task_scheduler.h"
#include "support/scripted_rtsp_server.h"

namespace transport {
namespace {

using tessera::testing::Bytes;
using tessera::testing::LocalPort;
using tessera::testing::LoopbackAddress;
using tessera::testing::RtpPacket;
using tessera::testing::ScriptedRtspServer;
using tessera::testing::SenderReport;

struct Reply {
  unsigned order;
  int code;
  std::string text;
};
std::vector<Reply>* gReplies = nullptr;
unsigned gOrder = 0;
void Record(TransportRTSPClient*, int code, std::string text) {
  gReplies->push_back({++gOrder, code, std::move(text)});
}

// The environment, transport and client of one session, and what the transport reported.
class Session {
 public:
  Session(const std::string& url, bool udp, const std::string& user = "", const std::string& password = "") {
    scheduler_ = FdSetTaskScheduler::createNew();
    environment_ = BasicUsageEnvironment::createNew(*scheduler_);
    authenticator_.SetUsernameAndPassword(user, password);
    TransportSettings settings;
    settings.environment = environment_.get();
    EXPECT_EQ(settings.uri.ParseStreamAddress(url), 0);
    settings.authenticator = &authenticator_;
    settings.options = Options::Parse("IP=V4,Protocol=tcp,RBuffSize=50000");
    settings.options->Upsert("user_agent", "test agent");
    settings.onError = [this](int code, const std::string& text) { errors.push_back({code, text}); };
    settings.onStatus = [this](EConnectionStatus status, EConnectionErrorCode error) {
      statuses.push_back(status);
      lastError = error;
    };
    if (udp)
      transport_ = std::make_shared<GroupsockTransport>(std::move(settings));
    else
      transport_ = std::make_shared<StreamsockTransport>(std::move(settings));
    client = TransportRTSPClient::createNew(*environment_, transport_, 0, "test");
    gReplies = &replies;
  }
  ~Session() {
    session.reset();
    client.reset();
    gReplies = nullptr;
  }

  void Pass() { tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow()); }
  // Runs passes until the condition holds; a bounded number, since loopback delivers at once.
  bool PassUntil(const std::function<bool()>& done, int passes = 50) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  std::string Await(ScriptedRtspServer& server) {
    std::optional<std::string> request;
    EXPECT_TRUE(PassUntil([&] { return (request = server.Request()).has_value(); }));
    return request.value_or("");
  }
  bool AwaitReplies(std::size_t count) {
    return PassUntil([&] { return replies.size() >= count; });
  }
  void Open() {
    ASSERT_TRUE(PassUntil([&] { return !statuses.empty() && statuses.back() == EConnectionStatus::Open; }));
    client->SendPendingRequests();
  }
  // Opens the connection with an OPTIONS the server answers, then makes the session of the description.
  void OpenSession(ScriptedRtspServer& server, const std::string& sdp) {
    client->sendOptionsCommand(&Record, nullptr);
    Open();
    server.Reply(Await(server), "200 OK");
    ASSERT_TRUE(AwaitReplies(1));
    session = TransportMediaSession::createNew(environment(), transport(), sdp, server.Url());
    ASSERT_TRUE(session);
  }

  // OpenSession, then the video track of kSdp set up on interleaved channels 0 and 1 and registered.
  void OpenVideoInterleaved(ScriptedRtspServer& server);

  // The order of an owner that deletes its scheduler and environment before it lets go of the transport
  // and the session description.
  void DropSchedulerFirst() {
    client.reset();
    environment_.reset();
    scheduler_.reset();
  }
  BasicUsageEnvironment& environment() { return *environment_; }
  std::shared_ptr<BaseTransport> transport() { return transport_; }

  std::vector<Reply> replies;
  std::vector<EConnectionStatus> statuses;
  EConnectionErrorCode lastError = EConnectionErrorCode::None;
  std::vector<std::pair<int, std::string>> errors;
  std::unique_ptr<TransportRTSPClient> client;
  std::unique_ptr<TransportMediaSession> session;
  tessera::rtsp::Authenticator authenticator_;

 private:
  std::unique_ptr<FdSetTaskScheduler> scheduler_;
  std::unique_ptr<BasicUsageEnvironment> environment_;
  std::shared_ptr<BaseTransport> transport_;
};

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\r\n"
    "a=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:rtsp://127.0.0.1/other/track2\r\n";

void Session::OpenVideoInterleaved(ScriptedRtspServer& server) {
  ASSERT_NO_FATAL_FAILURE(OpenSession(server, kSdp));
  auto& video = session->subsession(0);
  ASSERT_TRUE(video.initiate());
  client->sendSetupCommand(video, &Record, false, true, false, true);
  server.Reply(Await(server), "200 OK\r\nSession: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1");
  ASSERT_TRUE(AwaitReplies(2));
  video.Register();
}

// What a frame callback saw; the source writes into `storage`.
struct Received {
  std::vector<Bytes> units;
  std::vector<unsigned> truncated;
  std::vector<timeval> times;
  std::vector<ext::FrameFlags> flags;
  FramedSource* source = nullptr;
  Bytes storage = Bytes(64);
  bool rearm = true;
  // Runs instead of arming again, as an owner that closes the stream on a frame.
  std::function<void()> instead;

  static void After(void* data, unsigned size, unsigned truncatedBytes, timeval time, unsigned, timeval,
                    ext::FrameFlags frameFlags) {
    auto* self = static_cast<Received*>(data);
    // A unit assembled in the owner's room is not in the storage.
    if (frameFlags.inOwnerRoom) {
      self->units.emplace_back();
    } else {
      self->units.emplace_back(self->storage.begin(), self->storage.begin() + size);
    }
    self->truncated.push_back(truncatedBytes);
    self->times.push_back(time);
    self->flags.push_back(frameFlags);
    if (self->instead) return self->instead();
    if (self->rearm) self->Arm();
  }
  void Arm() {
    source->getNextFrame(storage.data(), static_cast<unsigned>(storage.size()), &Received::After, this, nullptr,
                         nullptr);
  }
};

// OPTIONS (made before the connection is open), DESCRIBE, SETUP interleaved, PLAY, GET_PARAMETER and
// TEARDOWN as the server sees them; then media on the set-up channel reaches the source and media on a
// channel never set up is skipped.
TEST(RtspClient, WalksTheSessionOverInterleavedTcp) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  ScriptedRtspServer server;
  Session s(server.Url(), false);

  EXPECT_EQ(s.client->sendOptionsCommand(&Record, &s.authenticator_), 1u);
  EXPECT_EQ(s.client->PendingRequests(), 1u);
  s.Open();
  EXPECT_EQ(s.client->PendingRequests(), 0u);
  std::string request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "OPTIONS " + server.Url() + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "CSeq"), "1");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "User-Agent"), "test agent");
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Authorization"));
  server.Reply(request, "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN");
  ASSERT_TRUE(s.AwaitReplies(1));
  EXPECT_EQ(s.replies[0].code, 0);
  EXPECT_EQ(s.replies[0].text, "OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN");

  s.client->sendDescribeCommand(&Record, &s.authenticator_);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "DESCRIBE " + server.Url() + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Accept"), "application/sdp");
  server.Reply(request, "200 OK\r\nContent-Base: " + server.Url("base/") + "\r\nContent-Type: application/sdp", kSdp);
  ASSERT_TRUE(s.AwaitReplies(2));
  EXPECT_EQ(s.replies[1].text, kSdp);
  EXPECT_EQ(s.client->describeBaseUrl(), server.Url("base/"));

  s.session = TransportMediaSession::createNew(s.environment(), s.transport(), s.replies[1].text,
                                               s.client->describeBaseUrl());
  ASSERT_TRUE(s.session);
  ASSERT_EQ(s.session->subsessionCount(), 2u);
  auto& video = s.session->subsession(0);
  EXPECT_EQ(video.controlUrl(), server.Url("base/track1"));
  EXPECT_EQ(s.session->subsession(1).controlUrl(), "rtsp://127.0.0.1/other/track2");
  EXPECT_EQ(s.session->subsession(1).codecName(), "PCMU");
  EXPECT_EQ(video.attrVal_str("sprop-parameter-sets"), "Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==");
  ASSERT_TRUE(video.initiate());
  EXPECT_EQ(s.client->sessionTimeoutParameter(), 0u);

  s.client->sendSetupCommand(video, &Record, false, s.transport()->IsStreamBased(), false, true);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "SETUP " + server.Url("base/track1") + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Session"));
  // The server moves the track to channels 4-5.
  server.Reply(request, "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: 4711;timeout=40");
  ASSERT_TRUE(s.AwaitReplies(3));
  EXPECT_EQ(s.replies[2].code, 0);
  EXPECT_EQ(s.client->sessionTimeoutParameter(), 40u);
  video.Register();

  Received received;
  received.source = video.readSource();
  ASSERT_TRUE(received.source);
  received.Arm();

  s.client->sendPlayCommand(*s.session, &Record, "", "", 1.0f, 1.0f, true);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "PLAY " + server.Url("base/") + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Session"), "4711");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Range"), "npt=0.000-");
  server.Reply(request, "200 OK\r\nSession: 4711;timeout=40\r\nRange: npt=0.000-");
  // Media arrives behind the answer in the same read: a packet on a channel never set up, then the track.
  server.SendInterleaved(2, RtpPacket(1, 0, {0x41, 0xEE}));
  server.SendInterleaved(4, RtpPacket(10, 9000, {0x65, 0x88, 0x84}, true));
  ASSERT_TRUE(s.AwaitReplies(4));
  ASSERT_TRUE(s.PassUntil([&] { return received.units.size() == 1; }));
  EXPECT_EQ(received.units[0], (Bytes{0x65, 0x88, 0x84}));
  EXPECT_TRUE(received.flags[0].marker);
  EXPECT_TRUE(received.source->curPacketMarkerBit());

  s.client->sendGetParameterCommand(*s.session, nullptr, "");
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "GET_PARAMETER " + server.Url("base/") + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Session"), "4711");
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Content-Length"));
  server.Reply(request, "200 OK");

  s.client->sendTeardownCommand(*s.session, &Record);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::RequestLine(request), "TEARDOWN " + server.Url("base/") + " RTSP/1.0");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "CSeq"), "6");
  // An answer without CSeq answers the latest request, the TEARDOWN (the keep-alive was answered).
  server.Send("RTSP/1.0 200 OK\r\n\r\n");
  ASSERT_TRUE(s.AwaitReplies(5));
  EXPECT_EQ(s.replies.size(), 5u);  // the keep-alive had no handler
  EXPECT_EQ(s.replies[4].code, 0);

  // Receiver reports travel on the track's RTCP channel, as the server chose it (5), framed whole.
  EXPECT_EQ(server.interleavedFromClient, 0);
  EXPECT_EQ(server.TakeRaw(), "");
  clock.Advance(std::chrono::seconds(5));
  s.Pass();
  const std::string report = server.TakeRaw();
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report.substr(0, 2), std::string("$\x05", 2));
  EXPECT_EQ(static_cast<std::size_t>(static_cast<uint8_t>(report[2]) << 8 | static_cast<uint8_t>(report[3])),
            report.size() - 4);
  EXPECT_EQ(static_cast<uint8_t>(report[5]), 201);
}

// A replay client requires the replay feature on SETUP and PLAY only, and plays an absolute range as fast
// as the camera sends when rate control is off.
TEST(RtspClient, ReplayClientRequiresTheReplayFeatureOnSetupAndPlay) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  s.client->setReplayClient(true);
  s.client->sendOptionsCommand(&Record, nullptr);
  s.Open();
  std::string request = s.Await(server);
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Require"));
  server.Reply(request, "200 OK");
  s.client->sendDescribeCommand(&Record, nullptr);
  request = s.Await(server);
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Require"));
  server.Reply(request, "200 OK\r\nContent-Type: application/sdp", kSdp);
  ASSERT_TRUE(s.AwaitReplies(2));
  s.session = TransportMediaSession::createNew(s.environment(), s.transport(), kSdp, server.Url());
  ASSERT_TRUE(s.session);
  auto& video = s.session->subsession(0);
  ASSERT_TRUE(video.initiate());
  s.client->sendSetupCommand(video, &Record, false, true, false, true);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), "onvif-replay");
  server.Reply(request, "200 OK\r\nSession: 9\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1");
  ASSERT_TRUE(s.AwaitReplies(3));
  s.client->sendPlayCommand(*s.session, &Record, "20260101T110000Z", "20260101T110500Z", 1.0f, 1.0f, false);
  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Require"), "onvif-replay");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Range"), "clock=20260101T110000Z-20260101T110500Z");
  EXPECT_EQ(ScriptedRtspServer::Header(request, "Rate-Control"), "no");
}

TEST(RtspClient, AnswersADigestChallengeOnceAndReportsErrors) {
  ScriptedRtspServer server;
  Session s(server.Url(), false, "admin", "secret");
  s.client->sendDescribeCommand(&Record, &s.authenticator_);
  s.Open();
  std::string request = s.Await(server);
  EXPECT_FALSE(ScriptedRtspServer::Header(request, "Authorization"));
  server.Reply(request, "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\"");

  request = s.Await(server);
  EXPECT_EQ(ScriptedRtspServer::Header(request, "CSeq"), "2");
  const auto authorization = ScriptedRtspServer::Header(request, "Authorization");
  ASSERT_TRUE(authorization);
  const std::string ha1 = tessera::rtsp::Md5Hex("admin:cam:secret");
  const std::string ha2 = tessera::rtsp::Md5Hex("DESCRIBE:" + server.Url());
  EXPECT_NE(authorization->find("response=\"" + tessera::rtsp::Md5Hex(ha1 + ":abc123:" + ha2) + "\""),
            std::string::npos)
      << *authorization;
  EXPECT_TRUE(s.replies.empty());  // the handler never saw the 401
  server.Reply(request, "200 OK", kSdp);
  ASSERT_TRUE(s.AwaitReplies(1));
  EXPECT_EQ(s.replies[0].code, 0);

  // Wrong credentials: the second 401 reaches the handler instead of a loop.
  s.client->sendDescribeCommand(&Record, &s.authenticator_);
  request = s.Await(server);
  server.Reply(request, "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"new\"");
  request = s.Await(server);
  EXPECT_TRUE(ScriptedRtspServer::Header(request, "Authorization"));
  server.Reply(request, "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"newer\"");
  ASSERT_TRUE(s.AwaitReplies(2));
  EXPECT_EQ(s.replies[1].code, 401);
  EXPECT_EQ(s.replies[1].text, "Unauthorized");

  s.client->sendOptionsCommand(&Record, &s.authenticator_);
  request = s.Await(server);
  server.Reply(request, "404 Stream Not Found");
  ASSERT_TRUE(s.AwaitReplies(3));
  EXPECT_EQ(s.replies[2].code, 404);
  EXPECT_EQ(s.replies[2].text, "Stream Not Found");
}

// A source the test feeds by hand, standing in for the host's back-channel audio.
class HandSource : public FramedSource {
 public:
  void getNextFrame(uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting, void* data, OnCloseFunc onClose,
                    void* closeData) override {
    to_ = to;
    maxSize_ = maxSize;
    after_ = afterGetting;
    data_ = data;
    onClose_ = onClose;
    closeData_ = closeData;
  }
  void stopGettingFrames() override { after_ = nullptr; }
  bool isCurrentlyAwaitingData() const override { return after_ != nullptr; }
  bool curPacketMarkerBit() const override { return false; }
  void setExtensionDataFunc(ExtensionDataFunc, void*) override {}

  void Deliver(const Bytes& bytes) {
    ASSERT_TRUE(after_);
    ASSERT_LE(bytes.size(), maxSize_);
    std::copy(bytes.begin(), bytes.end(), to_);
    auto after = std::exchange(after_, nullptr);
    after(data_, static_cast<unsigned>(bytes.size()), 0, timeval{}, 0, timeval{}, {});
  }
  void Close() { onClose_(closeData_); }

 private:
  uint8_t* to_ = nullptr;
  unsigned maxSize_ = 0;
  AfterGettingFunc after_ = nullptr;
  void* data_ = nullptr;
  OnCloseFunc onClose_ = nullptr;
  void* closeData_ = nullptr;
};

// Interleaved "$" frames of the raw bytes: (channel, packet).
std::vector<std::pair<uint8_t, Bytes>> Frames(const std::string& raw) {
  std::vector<std::pair<uint8_t, Bytes>> frames;
  std::size_t at = 0;
  while (at + 4 <= raw.size() && raw[at] == '$') {
    const std::size_t length = static_cast<uint8_t>(raw[at + 2]) << 8 | static_cast<uint8_t>(raw[at + 3]);
    if (at + 4 + length > raw.size()) break;
    frames.emplace_back(static_cast<uint8_t>(raw[at + 1]), Bytes(raw.begin() + at + 4, raw.begin() + at + 4 + length));
    at += 4 + length;
  }
  return frames;
}

int gPlayingEnded = 0;
void PlayingEnded(void*) { ++gPlayingEnded; }

// The back-channel: audio the source delivers goes to the camera as RTP on the subsession's channel, cut
// into packets, with the sample clock of PCMU, until the source closes.
TEST(RtpSink, SendsBackChannelAudioAsRtpOnItsChannel) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  const std::string sdp = "v=0\r\ns=b\r\nm=audio 0 RTP/AVP 0\r\na=control:back\r\na=sendonly\r\n";
  ASSERT_NO_FATAL_FAILURE(s.OpenSession(server, sdp));
  auto& back = s.session->subsession(0);
  EXPECT_EQ(back.mediumName(), "audio_sendonly");
  EXPECT_FALSE(back.sink());  // nothing before initiate
  ASSERT_TRUE(back.initiate());
  ASSERT_TRUE(back.sink());
  s.client->sendSetupCommand(back, &Record, true, true, false, true);
  server.Reply(s.Await(server), "200 OK\r\nSession: 9\r\nTransport: RTP/AVP/TCP;unicast;interleaved=6-7");
  ASSERT_TRUE(s.AwaitReplies(2));
  back.Register();

  HandSource source;
  gPlayingEnded = 0;
  ASSERT_TRUE(back.sink()->startPlaying(source, &PlayingEnded, nullptr));
  Bytes audio(2500);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i);
  source.Deliver(audio);
  source.Deliver(Bytes(160, 0xFF));
  const auto frames = Frames(server.TakeRaw());
  ASSERT_EQ(frames.size(), 4u);
  uint32_t firstTimestamp = 0;
  const std::size_t payloads[] = {1000, 1000, 500, 160};
  const uint32_t offsets[] = {0, 1000, 2000, 2500};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& [channel, packet] = frames[i];
    EXPECT_EQ(channel, 6);
    const auto parsed = tessera::rtsp::ParseRtpPacket(packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->payloadType, 0);
    EXPECT_EQ(parsed->marker, i == 0);
    EXPECT_EQ(parsed->payload.size(), payloads[i]);
    if (i == 0) firstTimestamp = parsed->timestamp;
    EXPECT_EQ(parsed->timestamp - firstTimestamp, offsets[i]);
    EXPECT_EQ(static_cast<uint16_t>(parsed->sequence - tessera::rtsp::ReadU16(std::span<const uint8_t>(frames[0].second).subspan(2))), i);
  }
  EXPECT_EQ(tessera::rtsp::ParseRtpPacket(frames[1].second)->payload[0], static_cast<uint8_t>(1000));
  source.Close();
  EXPECT_EQ(gPlayingEnded, 1);
}

// The camera's channel count is its own number: a count whose sample width passes 32 bits must not turn
// the sample clock's divisor into zero.
TEST(RtpSink, AChannelCountBeyondThirtyTwoBitsOfSampleWidthStillSends) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  const std::string sdp =
      "v=0\r\ns=b\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/2147483648\r\na=control:back\r\na=sendonly\r\n";
  ASSERT_NO_FATAL_FAILURE(s.OpenSession(server, sdp));
  auto& back = s.session->subsession(0);
  ASSERT_TRUE(back.initiate());
  ASSERT_TRUE(back.sink());
  s.client->sendSetupCommand(back, &Record, true, true, false, true);
  server.Reply(s.Await(server), "200 OK\r\nSession: 9\r\nTransport: RTP/AVP/TCP;unicast;interleaved=6-7");
  ASSERT_TRUE(s.AwaitReplies(2));
  back.Register();

  HandSource source;
  ASSERT_TRUE(back.sink()->startPlaying(source, &PlayingEnded, nullptr));
  source.Deliver(Bytes(320, 0x11));
  source.Deliver(Bytes(320, 0x22));
  const auto frames = Frames(server.TakeRaw());
  ASSERT_EQ(frames.size(), 2u);
  const auto first = tessera::rtsp::ParseRtpPacket(frames[0].second);
  const auto second = tessera::rtsp::ParseRtpPacket(frames[1].second);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->payloadType, 96);
  EXPECT_EQ(second->payload.size(), 320u);
  // Not one whole sample of so many channels in 320 bytes: the clock does not move.
  EXPECT_EQ(second->timestamp, first->timestamp);
  source.Close();
}

std::unique_ptr<TransportRTSPClient>* gDoomed = nullptr;
void DestroyClient(TransportRTSPClient* client, int code, std::string text) {
  Record(client, code, std::move(text));
  gDoomed->reset();
}

// The owner may close the client from inside a reply handler while more answers wait in the same read.
TEST(RtspClient, ClientDestroyedInsideItsReplyHandler) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  gDoomed = &s.client;
  s.client->sendOptionsCommand(&DestroyClient, nullptr);
  s.client->sendDescribeCommand(&Record, nullptr);
  s.Open();
  const std::string options = s.Await(server);
  const std::string describe = s.Await(server);
  std::string both = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: " +
                     std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
  server.Send(both);
  ASSERT_TRUE(s.AwaitReplies(1));
  for (int i = 0; i < 5; ++i) s.Pass();
  EXPECT_FALSE(s.client);
  EXPECT_EQ(s.replies.size(), 1u);  // the DESCRIBE answer went with its client
  gDoomed = nullptr;
}

// The owner may close the session while its SETUP and PLAY wait for their answers: the answers still reach
// their handlers but leave the closed session alone, and media on the channels asked for goes nowhere.
TEST(RtspClient, SessionClosedBeforeItsSetupAndPlayAnswers) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenSession(server, kSdp));
  auto& video = s.session->subsession(0);
  ASSERT_TRUE(video.initiate());
  s.client->sendSetupCommand(video, &Record, false, true, false, true);
  s.client->sendPlayCommand(*s.session, &Record, "", "", 1.0f, 1.0f, true);
  const std::string setup = s.Await(server);
  const std::string play = s.Await(server);
  s.session.reset();
  server.Reply(setup, "200 OK\r\nSession: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1");
  server.Reply(play, "200 OK\r\nSession: 1\r\nRange: npt=0-\r\nRTP-Info: url=track1;seq=1;rtptime=0");
  ASSERT_TRUE(s.AwaitReplies(3));
  server.SendInterleaved(0, RtpPacket(1, 0, {0x41, 0x01}));
  for (int i = 0; i < 5; ++i) s.Pass();
  EXPECT_EQ(s.replies.size(), 3u);
  EXPECT_EQ(s.replies[1].code, 0);
  EXPECT_EQ(s.replies[2].code, 0);
}

TEST(RtspClient, TransportAndSessionMayOutliveTheScheduler) {
  ScriptedRtspServer server;
  Session s(server.Url(), true);
  s.client->sendOptionsCommand(&Record, nullptr);
  s.Open();
  s.session = TransportMediaSession::createNew(s.environment(), s.transport(), kSdp, server.Url());
  ASSERT_TRUE(s.session);
  ASSERT_TRUE(s.session->subsession(0).initiate());  // UDP sockets watched by the scheduler
  s.session->subsession(0).Register();              // and a receiver-report task on it
  s.DropSchedulerFirst();
  s.session.reset();
  s.transport()->ResetTransport();
}

TEST(RtspClient, RefusedConnectionReportsFailureAndTheError) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  const auto address = LoopbackAddress(0);
  bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const uint16_t port = LocalPort(probe);
  close(probe);  // nothing listens there now

  Session s("rtsp://127.0.0.1:" + std::to_string(port) + "/x", false);
  EXPECT_NE(s.client->sendOptionsCommand(&Record, nullptr), 0u);
  ASSERT_TRUE(s.PassUntil([&] { return !s.errors.empty(); }));
  EXPECT_EQ(s.statuses.back(), EConnectionStatus::Failed);
  EXPECT_EQ(s.lastError, EConnectionErrorCode::Refused);
  EXPECT_EQ(s.errors[0].first, ECONNREFUSED);
  EXPECT_NE(s.errors[0].second.find("Connection refused"), std::string::npos) << s.errors[0].second;
  EXPECT_FALSE(s.transport()->IsOpen());
  EXPECT_EQ(s.client->PendingRequests(), 1u);  // still waiting for the owner's next attempt
  EXPECT_TRUE(s.replies.empty());
}

TEST(RtspClient, ServerClosingTheConnectionIsReportedAsNotOpen) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  s.client->sendOptionsCommand(&Record, nullptr);
  s.Open();
  s.Await(server);
  server.CloseConnection();
  ASSERT_TRUE(s.PassUntil([&] { return !s.errors.empty(); }));
  EXPECT_EQ(s.statuses.back(), EConnectionStatus::NotOpen);
  EXPECT_EQ(s.lastError, EConnectionErrorCode::Closed);
  EXPECT_EQ(s.errors[0].second, "the server closed the connection");
  EXPECT_FALSE(s.transport()->IsOpen());
}

TEST(RtspClient, AnItemCutOffByAClosedConnectionDoesNotSwallowTheNextConnectionsAnswer) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  s.client->sendOptionsCommand(&Record, nullptr);
  s.Open();
  server.Reply(s.Await(server), "200 OK");
  ASSERT_TRUE(s.AwaitReplies(1));
  // An interleaved packet announced at 1,500 bytes, of which ten arrive before the camera closes.
  server.Send(std::string("$\x00\x05\xdc", 4) + std::string(10, 'x'));
  server.CloseConnection();
  ASSERT_TRUE(s.PassUntil([&] { return !s.errors.empty(); }));

  s.client->sendOptionsCommand(&Record, nullptr);
  s.Open();
  server.Reply(s.Await(server), "200 OK");
  ASSERT_TRUE(s.AwaitReplies(2)) << "the answer on the new connection was taken as the rest of the old packet";
  EXPECT_EQ(s.replies[1].code, 0);
}

TEST(RtspClient, ANameIsNotResolvedOnTheProcessingThread) {
  Session s("rtsp://camera.example:554/x", false);
  s.client->sendOptionsCommand(&Record, nullptr);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.statuses.back(), EConnectionStatus::Failed);
}

// The owner may drop the transport from inside its status report; the error report that follows goes nowhere.
TEST(RtspClient, TransportDestroyedInsideItsStatusReport) {
  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    auto scheduler = FdSetTaskScheduler::createNew();
    auto environment = BasicUsageEnvironment::createNew(*scheduler);
    std::unique_ptr<BaseTransport> transport;
    std::vector<EConnectionStatus> statuses;
    int errors = 0;
    TransportSettings settings;
    settings.environment = environment.get();
    ASSERT_EQ(settings.uri.ParseStreamAddress("rtsp://camera.example:554/x"), 0);
    settings.onStatus = [&](EConnectionStatus status, EConnectionErrorCode) {
      statuses.push_back(status);
      transport.reset();
    };
    settings.onError = [&](int, const std::string&) { ++errors; };
    if (udp)
      transport = std::make_unique<GroupsockTransport>(std::move(settings));
    else
      transport = std::make_unique<StreamsockTransport>(std::move(settings));
    transport->OpenConnection();
    EXPECT_FALSE(transport);
    EXPECT_EQ(statuses, std::vector<EConnectionStatus>{EConnectionStatus::Failed});
    EXPECT_EQ(errors, 0);
  }
}

// Sets up the single video track of kSdp over UDP and answers with the server's UDP port pair.
struct UdpFixture {
  ScriptedRtspServer server;
  Session s{server.Url(), true};
  int rtp = -1, rtcp = -1;
  tessera::rtsp::PortPair client;
  Received received;
  bool postReports = true;

  void SetUp() {
    if (!postReports) s.transport()->settings().options->Upsert("post_receiver_reports", "false");
    rtp = socket(AF_INET, SOCK_DGRAM, 0);
    rtcp = socket(AF_INET, SOCK_DGRAM, 0);
    const auto a = LoopbackAddress(0);
    bind(rtp, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    bind(rtcp, reinterpret_cast<const sockaddr*>(&a), sizeof a);

    ASSERT_NO_FATAL_FAILURE(s.OpenSession(server, kSdp));
    auto& video = s.session->subsession(0);
    ASSERT_TRUE(video.initiate());
    s.client->sendSetupCommand(video, &Record, false, s.transport()->IsStreamBased(), false, true);
    const std::string request = s.Await(server);
    const auto transportHeader = ScriptedRtspServer::Header(request, "Transport");
    ASSERT_TRUE(transportHeader);
    const auto at = transportHeader->find("client_port=");
    ASSERT_NE(at, std::string::npos) << *transportHeader;
    client.rtp = static_cast<uint16_t>(std::stoul(transportHeader->substr(at + 12)));
    client.rtcp = static_cast<uint16_t>(std::stoul(transportHeader->substr(transportHeader->find('-', at) + 1)));
    server.Reply(request, "200 OK\r\nSession: 77\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(client.rtp) +
                              "-" + std::to_string(client.rtcp) + ";server_port=" + std::to_string(LocalPort(rtp)) +
                              "-" + std::to_string(LocalPort(rtcp)));
    ASSERT_TRUE(s.AwaitReplies(2));
    EXPECT_EQ(s.replies[1].code, 0);
    video.Register();
    received.source = video.readSource();
    received.Arm();
  }
  ~UdpFixture() {
    close(rtp);
    close(rtcp);
  }
  void SendRtp(const Bytes& packet) {
    const auto to = LoopbackAddress(client.rtp);
    sendto(rtp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void SendRtcp(const Bytes& packet) {
    const auto to = LoopbackAddress(client.rtcp);
    sendto(rtcp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The RTCP packets that reached the server from the client's RTCP port.
  std::vector<Bytes> ReceivedReports() {
    std::vector<Bytes> reports;
    uint8_t buffer[1500];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    while ((n = recvfrom(rtcp, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
      EXPECT_EQ(ntohs(from.sin_port), client.rtcp);
      reports.emplace_back(buffer, buffer + n);
    }
    return reports;
  }
};

TEST(RtspClientUdp, ReceiverReportsEveryFiveSecondsUnlessSwitchedOff) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  f.SendRtp(RtpPacket(500, 0, {0x41, 0x01}));
  f.SendRtp(RtpPacket(502, 0, {0x41, 0x03}));  // 501 never comes
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() == 1; }));
  clock.Advance(std::chrono::milliseconds(4999));
  f.s.Pass();
  EXPECT_TRUE(f.ReceivedReports().empty());
  clock.Advance(std::chrono::milliseconds(1));
  f.s.Pass();
  auto reports = f.ReceivedReports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_GE(reports[0].size(), 32u);
  EXPECT_EQ(reports[0][1], 201);  // receiver report
  EXPECT_EQ(reports[0][0] & 0x1F, 1);  // with one block
  EXPECT_EQ(tessera::rtsp::ReadU32(std::span<const uint8_t>(reports[0]).subspan(8)), 0x12345678u);  // of the sender

  f.s.session->subsession(0).rtcpInstance()->setReceiverReportsSuppressed(true);
  clock.Advance(std::chrono::seconds(5));
  f.s.Pass();
  EXPECT_TRUE(f.ReceivedReports().empty());
  f.s.session->subsession(0).rtcpInstance()->setReceiverReportsSuppressed(false);
  clock.Advance(std::chrono::seconds(5));
  f.s.Pass();
  EXPECT_EQ(f.ReceivedReports().size(), 1u);
}

TEST(RtspClientUdp, NoReceiverReportsWhenTheOptionsSaySo) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  f.postReports = false;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  clock.Advance(std::chrono::seconds(11));
  f.s.Pass();
  EXPECT_TRUE(f.ReceivedReports().empty());
}

TEST(RtspClientUdp, PortPairIsEvenOddAndReorderedDuplicatedPacketsComeOutOnceInOrder) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  EXPECT_EQ(f.client.rtp % 2, 0);
  EXPECT_EQ(f.client.rtcp, f.client.rtp + 1);

  // Sequence numbers across the wrap; an FU-A run among them, sent out of order and with duplicates.
  const std::vector<Bytes> inOrder = {
      RtpPacket(65534, 0, {0x67, 0x01}),
      RtpPacket(65535, 0, {0x7C, 0x85, 0xA0}),
      RtpPacket(0, 0, {0x7C, 0x05, 0xA1}),
      RtpPacket(1, 0, {0x7C, 0x45, 0xA2}, true),
      RtpPacket(2, 3000, {0x41, 0x02}, true),
  };
  for (int i : {0, 2, 1, 2, 0, 4, 3, 3}) f.SendRtp(inOrder[static_cast<std::size_t>(i)]);
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() >= 3; }));
  f.s.Pass();
  EXPECT_EQ(f.received.units,
            (std::vector<Bytes>{{0x67, 0x01}, {0x65, 0xA0, 0xA1, 0xA2}, {0x41, 0x02}}));
  for (const auto& flags : f.received.flags) EXPECT_FALSE(flags.discontinuity);

  // Datagrams from another host address are not the camera's: the client takes none of them.
  const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in other = LoopbackAddress(0);
  other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  if (bind(stranger, reinterpret_cast<const sockaddr*>(&other), sizeof other) == 0) {
    const auto packet = RtpPacket(3, 6000, {0x41, 0x03});
    const auto to = LoopbackAddress(f.client.rtp);
    sendto(stranger, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 5; ++i) f.s.Pass();
    EXPECT_EQ(f.received.units.size(), 3u);
  }
  close(stranger);
}

// A packet held behind a gap goes out once the gap has waited long enough, even when nothing follows it.
TEST(RtspClientUdp, PacketBehindAGapIsReleasedWhenTheStreamPauses) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  f.SendRtp(RtpPacket(10, 0, {0x41, 0x0A}));
  f.SendRtp(RtpPacket(12, 0, {0x41, 0x0C}, true));  // 11 is lost
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() == 1; }));
  clock.Advance(GroupsockTransport::kReorderDelay - std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i) f.s.Pass();
  EXPECT_EQ(f.received.units.size(), 1u);
  clock.Advance(std::chrono::milliseconds(1));
  f.s.Pass();
  ASSERT_EQ(f.received.units.size(), 2u);
  EXPECT_EQ(f.received.units[1], (Bytes{0x41, 0x0C}));
  EXPECT_TRUE(f.received.flags[1].discontinuity);
  EXPECT_FALSE(f.received.flags[0].discontinuity);
}

// The owner closes the session on the first unit while more packets of the same read wait behind it.
TEST(RtspClientUdp, SessionDestroyedInsideAFrameCallbackTakesNothingMoreOfTheRead) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  f.received.instead = [&] { f.s.session.reset(); };
  for (uint16_t sequence = 20; sequence < 24; ++sequence) f.SendRtp(RtpPacket(sequence, 0, {0x41, 0x01}, true));
  ASSERT_TRUE(f.s.PassUntil([&] { return !f.s.session; }));
  clock.Advance(GroupsockTransport::kReorderDelay);
  for (int i = 0; i < 5; ++i) f.s.Pass();
  EXPECT_EQ(f.received.units.size(), 1u);
}

// Before a sender report the times follow local arrival plus the RTP clock; after it they are the
// sender's clock, which here runs 30 s behind the local one.
TEST(RtspClientUdp, PresentationTimesMoveToSenderReportTime) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  UdpFixture f;
  ASSERT_NO_FATAL_FAILURE(f.SetUp());
  auto& video = f.s.session->subsession(0);
  const int64_t start = tessera::platform::WallMs();

  f.SendRtp(RtpPacket(100, 90'000, {0x41, 0x01}));
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() == 1; }));
  clock.Advance(std::chrono::milliseconds(700));  // arrival jitter does not move the RTP-clock anchor
  f.SendRtp(RtpPacket(101, 90'000 + 45'000, {0x41, 0x02}));
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() == 2; }));
  EXPECT_FALSE(video.hasBeenSynchronizedUsingRtcp());
  auto micros = [](const timeval& t) { return int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  EXPECT_EQ(micros(f.received.times[0]), start * 1000);
  EXPECT_EQ(micros(f.received.times[1]), start * 1000 + 500'000);

  const uint32_t senderSeconds = static_cast<uint32_t>(start / 1000 - 30);
  f.SendRtcp(SenderReport(senderSeconds, 90'000 + 90'000));
  ASSERT_TRUE(f.s.PassUntil([&] { return video.hasBeenSynchronizedUsingRtcp(); }));
  f.SendRtp(RtpPacket(102, 90'000 + 90'000 + 9'000, {0x41, 0x03}));
  ASSERT_TRUE(f.s.PassUntil([&] { return f.received.units.size() == 3; }));
  EXPECT_EQ(micros(f.received.times[2]), int64_t{senderSeconds} * 1'000'000 + 100'000);

  // PLAY's RTP-Info ties the stream's start to the report's clock: the unit is 0.1 s into the stream.
  f.s.client->sendPlayCommand(*f.s.session, &Record, "", "", 1.0f, 1.0f, true);
  const std::string request = f.s.Await(f.server);
  f.server.Reply(request, "200 OK\r\nSession: 77\r\nRange: npt=5-\r\nRTP-Info: url=" + video.controlUrl() +
                              ";seq=100;rtptime=180000");
  ASSERT_TRUE(f.s.AwaitReplies(3));
  EXPECT_DOUBLE_EQ(video.getNormalPlayTime(f.received.times[2]), 5.1);
}

TEST(RtpSource, TruncatesAUnitThatDoesNotFitAndDeliversAggregatedUnitsOneByOne) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenSession(server, kSdp));
  auto& video = s.session->subsession(0);
  auto& audio = s.session->subsession(1);
  ASSERT_TRUE(video.initiate() && audio.initiate());
  s.client->sendSetupCommand(video, &Record, false, true, false, true);
  server.Reply(s.Await(server), "200 OK\r\nSession: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1");
  s.client->sendSetupCommand(audio, &Record, false, true, false, true);
  server.Reply(s.Await(server), "200 OK\r\nSession: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3");
  ASSERT_TRUE(s.AwaitReplies(3));
  video.Register();
  audio.Register();

  struct Extension {
    uint16_t profile = 0;
    Bytes bytes;
    static unsigned Take(void* data, uint8_t* bytes, unsigned length, uint16_t profile) {
      auto* self = static_cast<Extension*>(data);
      self->profile = profile;
      self->bytes.assign(bytes, bytes + length);
      return length;
    }
  } extension;
  Received v, a;
  v.source = video.readSource();
  v.source->setExtensionDataFunc(&Extension::Take, &extension);
  v.storage.resize(4);
  v.Arm();
  // A packet with a header extension of one word: the callback sees it, the unit does not.
  server.SendInterleaved(0, {0x90, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xAC, 0x00, 0x01, 0xDE,
                             0xAD, 0xBE, 0xEF, 0x41, 0x07});
  a.source = audio.readSource();
  a.Arm();
  server.SendInterleaved(0, RtpPacket(1, 0, {0x18, 0x00, 0x02, 0x09, 0x10, 0x00, 0x06, 0x65, 1, 2, 3, 4, 5}, true));
  server.SendInterleaved(2, RtpPacket(7, 0, {0xFF, 0x7F}, true));
  server.SendInterleaved(2, RtpPacket(8, 160, {0x00}));
  ASSERT_TRUE(s.PassUntil([&] { return v.units.size() == 3 && a.units.size() == 2; }));
  EXPECT_EQ(v.units, (std::vector<Bytes>{{0x41, 0x07}, {0x09, 0x10}, {0x65, 1, 2, 3}}));
  EXPECT_EQ(v.truncated, (std::vector<unsigned>{0, 0, 2}));
  EXPECT_EQ(extension.profile, 0xABAC);
  EXPECT_EQ(extension.bytes, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_FALSE(v.flags[1].marker);
  EXPECT_TRUE(v.flags[2].marker);
  EXPECT_EQ(a.units, (std::vector<Bytes>{{0xFF, 0x7F}, {0x00}}));
  EXPECT_TRUE(a.flags[0].marker);
  EXPECT_FALSE(a.flags[1].marker);
  EXPECT_FALSE(a.source->curPacketMarkerBit());

  // A sender report on the video track's interleaved RTCP channel synchronises that track only.
  EXPECT_FALSE(video.hasBeenSynchronizedUsingRtcp());
  server.SendInterleaved(1, SenderReport(1'700'000'000, 0));
  ASSERT_TRUE(s.PassUntil([&] { return video.hasBeenSynchronizedUsingRtcp(); }));
  EXPECT_FALSE(audio.hasBeenSynchronizedUsingRtcp());
}

// Interleaved units of one read behind the one whose callback closed the session go nowhere.
TEST(RtpSource, SessionDestroyedInsideAFrameCallbackOverInterleavedTcp) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenVideoInterleaved(server));
  auto& video = s.session->subsession(0);
  Received v;
  v.source = video.readSource();
  v.instead = [&] { s.session.reset(); };
  v.Arm();
  // An aggregate of two units, then a packet of its own: the source holds the second unit when it goes.
  server.SendInterleaved(0, RtpPacket(1, 0, {0x18, 0x00, 0x02, 0x41, 0x01, 0x00, 0x02, 0x41, 0x02}, true));
  server.SendInterleaved(0, RtpPacket(2, 0, {0x41, 0x03}, true));
  ASSERT_TRUE(s.PassUntil([&] { return !s.session; }));
  for (int i = 0; i < 5; ++i) s.Pass();
  EXPECT_EQ(v.units, (std::vector<Bytes>{{0x41, 0x01}}));
}

// A source armed late gets the units that waited, from the scheduler rather than inside getNextFrame.
TEST(RtpSource, UnitsWaitForTheOwnerToAsk) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenVideoInterleaved(server));
  auto& video = s.session->subsession(0);
  server.SendInterleaved(0, RtpPacket(1, 0, {0x41, 0x01}));
  server.SendInterleaved(0, RtpPacket(2, 0, {0x41, 0x02}));
  for (int i = 0; i < 5; ++i) s.Pass();

  Received v;
  v.source = video.readSource();
  v.rearm = false;
  v.Arm();
  EXPECT_TRUE(v.units.empty());
  s.Pass();
  ASSERT_EQ(v.units.size(), 1u);
  EXPECT_EQ(v.units[0], (Bytes{0x41, 0x01}));
  v.Arm();
  s.Pass();
  ASSERT_EQ(v.units.size(), 2u);
  EXPECT_EQ(v.units[1], (Bytes{0x41, 0x02}));
}

// A fragmented unit is assembled where the waiting owner asked for it, cut to that storage; one that
// arrives while the owner is not waiting is kept whole until it asks.
TEST(RtpSource, AssemblesFragmentsInTheOwnersStorageOrKeepsThemUntilItAsks) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenVideoInterleaved(server));
  auto& video = s.session->subsession(0);
  Received v;
  v.source = video.readSource();
  v.storage.resize(4);
  v.rearm = false;
  v.Arm();
  server.SendInterleaved(0, RtpPacket(1, 0, {0x7C, 0x85, 1, 2}));
  server.SendInterleaved(0, RtpPacket(2, 0, {0x7C, 0x05, 3}));
  server.SendInterleaved(0, RtpPacket(3, 0, {0x7C, 0x45, 4, 5}, true));
  ASSERT_TRUE(s.PassUntil([&] { return v.units.size() == 1; }));
  EXPECT_EQ(v.units[0], (Bytes{0x65, 1, 2, 3}));
  EXPECT_EQ(v.truncated[0], 2u);
  EXPECT_TRUE(v.flags[0].marker);

  // Nobody waits now: the next run is kept by the source.
  server.SendInterleaved(0, RtpPacket(4, 3600, {0x7C, 0x81, 6, 7}));
  server.SendInterleaved(0, RtpPacket(5, 3600, {0x7C, 0x41, 8}, true));
  for (int i = 0; i < 5; ++i) s.Pass();
  ASSERT_EQ(v.units.size(), 1u);
  v.storage.assign(64, 0);
  v.Arm();
  ASSERT_TRUE(s.PassUntil([&] { return v.units.size() == 2; }));
  EXPECT_EQ(v.units[1], (Bytes{0x61, 6, 7, 8}));
  EXPECT_EQ(v.truncated[1], 0u);
}

// An owner's room: it takes every run that begins with a slice (header type 1 or 5).
struct Room : tessera::rtsp::UnitRoom {
  bool Open(uint8_t header, std::span<const uint8_t>) override {
    if ((header & 0x1F) != 1 && (header & 0x1F) != 5) return false;
    ++opened;
    bytes.clear();
    return true;
  }
  void Append(std::span<const uint8_t> more) override { bytes.insert(bytes.end(), more.begin(), more.end()); }
  void Abandon() override { ++abandoned; }
  Bytes bytes;
  int opened = 0;
  int abandoned = 0;
};

// With a room, a run the waiting owner takes is assembled there and delivered whole, whatever the storage it
// armed with; a run whose owner stopped waiting is abandoned there; a run that begins while nobody waits is
// kept by the source as before.
TEST(RtpSource, AssemblesRunsInTheOwnersRoomWhileItWaits) {
  ScriptedRtspServer server;
  Session s(server.Url(), false);
  ASSERT_NO_FATAL_FAILURE(s.OpenVideoInterleaved(server));
  auto& video = s.session->subsession(0);
  Room room;
  Received v;
  v.source = video.readSource();
  v.source->setUnitRoom(&room);
  v.storage.assign(4, 0xEE);
  v.rearm = false;
  v.Arm();
  server.SendInterleaved(0, RtpPacket(1, 0, {0x7C, 0x85, 1, 2}));
  server.SendInterleaved(0, RtpPacket(2, 0, {0x7C, 0x05, 3}));
  server.SendInterleaved(0, RtpPacket(3, 0, {0x7C, 0x45, 4, 5}, true));
  ASSERT_TRUE(s.PassUntil([&] { return v.flags.size() == 1; }));
  EXPECT_TRUE(v.flags[0].inOwnerRoom);
  EXPECT_TRUE(v.flags[0].marker);
  EXPECT_EQ(v.truncated[0], 0u);
  EXPECT_EQ(room.bytes, (Bytes{0x65, 1, 2, 3, 4, 5}));
  EXPECT_EQ(v.storage, (Bytes(4, 0xEE)));  // the armed storage was not written
  ASSERT_EQ(v.units.size(), 1u);

  // A run the room refuses (an SEI) goes into the armed storage.
  v.storage.assign(64, 0);
  v.Arm();
  server.SendInterleaved(0, RtpPacket(4, 0, {0x7C, 0x86, 9}));
  server.SendInterleaved(0, RtpPacket(5, 0, {0x7C, 0x46, 8}, true));
  ASSERT_TRUE(s.PassUntil([&] { return v.flags.size() == 2; }));
  EXPECT_FALSE(v.flags[1].inOwnerRoom);
  EXPECT_EQ(v.units[1], (Bytes{0x66, 9, 8}));

  // The owner stops waiting in the middle of a run: the room forgets the run, and the loss is flagged on
  // the next unit.
  v.Arm();
  server.SendInterleaved(0, RtpPacket(6, 3600, {0x7C, 0x81, 6, 7}));
  ASSERT_TRUE(s.PassUntil([&] { return room.opened == 2; }));
  v.source->stopGettingFrames();
  server.SendInterleaved(0, RtpPacket(7, 3600, {0x7C, 0x41, 8}, true));
  for (int i = 0; i < 5 && room.abandoned == 0; ++i) s.Pass();
  EXPECT_EQ(room.abandoned, 1);
  v.Arm();
  server.SendInterleaved(0, RtpPacket(8, 7200, {0x41, 0x0A}, true));
  ASSERT_TRUE(s.PassUntil([&] { return v.flags.size() == 3; }));
  EXPECT_EQ(v.units[2], (Bytes{0x41, 0x0A}));
  EXPECT_TRUE(v.flags[2].discontinuity);

  // Nobody waits when a run begins: the source keeps it, and the room is never asked.
  v.source->stopGettingFrames();
  server.SendInterleaved(0, RtpPacket(9, 10800, {0x7C, 0x81, 1}));
  server.SendInterleaved(0, RtpPacket(10, 10800, {0x7C, 0x41, 2}, true));
  for (int i = 0; i < 5; ++i) s.Pass();
  v.Arm();
  ASSERT_TRUE(s.PassUntil([&] { return v.flags.size() == 4; }));
  EXPECT_FALSE(v.flags[3].inOwnerRoom);
  EXPECT_EQ(v.units[3], (Bytes{0x61, 1, 2}));
  EXPECT_EQ(room.opened, 2);
}

}  // namespace
}  // namespace transport
