// A context's identity, queue, listener, connection state and its media watchdog with the back-off, on
// a moved clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "context/rtsp_stream.h"
#include "context/context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "plugin/manager_fixture.h"

namespace {

using tessera::context::LiveStream;
using tessera::context::PrimaryContext;
using tessera::context::Context;
using tessera::context::StreamOpenRequest;
using tessera::testing::FakeContextDevice;
using tessera::testing::FakeInput;
using tessera::platform::DescriptorSet;
using tessera::settings::EventType;
using tessera::testing::Envelope;
using tessera::testing::Fault;

// Plays the part of a camera session. It keeps what the context asks for (the open requests, the
// number of closes, mode and parameters) and lets a test set what the session gives back through
// end and metadataTrack. It opens no connection, so the arrival of data has to be noted on the
// context.
class FakeStream : public LiveStream {
 public:
  void Open(Context&, const StreamOpenRequest& request) override { opens.push_back(request); }
  // Calls done before returning, so a test can check the closed state straight after the call that
  // led to the close, without running the loop.
  void Close(std::function<void(int, const std::string&)> done) override {
    ++closes;
    done(0, "ok");
  }
  bool CollectChanges() override { return false; }
  // Hands the end over once and clears it, so one end set by a test cannot close the stream again
  // in a later ready step.
  std::optional<std::string> TakeEnd() override { return std::exchange(end, std::nullopt); }
  void SetMode(const std::string& value) override { mode = value; }
  void SetParams(const std::string& value) override { params = value; }
  const std::string& Mode() const override { return mode; }
  const std::string& Params() const override { return params; }
  bool MetadataTrackReady() const override { return metadataTrack; }
  void SendBackchannelAudio(const void*, uint32_t) override {}

  std::vector<StreamOpenRequest> opens;
  std::optional<std::string> end;  // what the session reports in the next ready step
  int closes = 0;
  std::string mode;
  std::string params;
  bool metadataTrack = false;
};

// Holds the fakes that a context works with. A context takes the device and input by reference and
// is a local of the test body, so it is destroyed before these members. The clock moves when a
// test calls Advance, which is why limits can be checked to the millisecond.
class ContextCoreTest : public ::testing::Test {
 protected:
  // The factory gives the context ownership of the stream and keeps a raw pointer to it in the
  // fixture. That pointer means the stream made last: each context built with this factory
  // replaces it, and it dangles once its context is gone.
  tessera::context::LiveStreamFactory Streams() {
    return [this](uint32_t, int, int) {
      auto made = std::make_unique<FakeStream>();
      stream = made.get();
      return made;
    };
  }
  int EventsWith(const std::string& text) const {
    int count = 0;
    for (const auto& message : host.messages) count += message.data.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  void Advance(std::chrono::milliseconds step) { clock.Advance(step); }
  // One pass of the loop, then the context's part of its device's pass.
  int Pass(Context& context) {
    // The loop runs first, so timers due at the present clock time have fired before the context
    // is asked for its descriptors. The result is -1 when there is no descriptor to wait for.
    tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow());
    DescriptorSet read, write, error;
    return context.FdSet(read, write, error);
  }
  // The sets are empty, so no socket counts as ready; what this step does comes from state the
  // context already holds, such as an ended session or a grown audio frame.
  int Ready(Context& context) {
    DescriptorSet read, write, error;
    return context.Perform(read, write, error);
  }

  tessera::platform::ManualClock clock;
  // Declared after clock because members are built in order and destroyed in reverse: the clock
  // exists before it is put in use and outlives that use.
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  FakeContextDevice device;
  FakeInput input;
  FakeStream* stream = nullptr;
};

TEST_F(ContextCoreTest, ChannelIdPartNameAndDisplayName) {
  PrimaryContext primary(device, input, {});
  // The id is put together from parts: the stream number sits in the top four bits and the input
  // number in the lowest byte. Stream 2 on input 3 gives 0x201a0103, and stream 0 leaves the top
  // bits clear.
  EXPECT_EQ(primary.GetChannelId(), 0x1a0100u);
  EXPECT_EQ(primary.PartName(), "Context_1a0100");
  EXPECT_EQ(primary.DisplayName(), "Acme Cam");
  EXPECT_TRUE(primary.hostEnabled) << "the primary stream counts as configured";

  // With several inputs the name carries a channel and, past the primary stream, the stream
  // number. Mapped source 5 counts from zero and shows as ch 6, and stream 2 adds (2).
  device.inputCount = 4;
  device.mappedSource = 5;
  input.number = 3;
  Context second(device, input, 2, {});
  EXPECT_EQ(second.GetChannelId(), 0x201a0103u);
  EXPECT_EQ(second.PartName(), "Context_201a0103");
  input.number = 1;
  second.InputNumberChanged();
  EXPECT_EQ(second.GetChannelId(), 0x201a0101u);
  input.number = 3;
  second.InputNumberChanged();
  EXPECT_EQ(second.GetChannelId(), 0x201a0103u);
  EXPECT_EQ(second.DisplayName(), "Acme Cam ch 6 (2)");
  EXPECT_FALSE(second.hostEnabled);

  // Without a mapped source the input number is used as it stands: 3 gives ch 3, with no one
  // added.
  device.mappedSource = -1;
  Context unmapped(device, input, 1, {});
  EXPECT_EQ(unmapped.DisplayName(), "Acme Cam ch 3 (1)");
}

TEST_F(ContextCoreTest, NothingIsQueuedWhileTheDeviceIsOffOrWaitsToReconnect) {
  Context context(device, input, 0, {});
  context.profileToken = "P0";
  device.enabled = false;
  // Two separate bars are tried one at a time: a disabled device here, then a device that is
  // enabled but has a reconnect scheduled. In both cases the call is dropped and not held: no
  // session is made for it and nothing waits.
  context.StartProfileRequests();
  device.enabled = true;
  device.reconnectScheduled = true;
  context.QueueSoapCall(context.MakeRequest(SoapCallKind::Tr2GetProfiles));
  EXPECT_TRUE(device.sessions.empty());
  EXPECT_FALSE(context.HasQueuedSoapCalls());
}

TEST_F(ContextCoreTest, ProfileStartRetriesOnceEveryThirtySecondsAndFollowsTheMediaFlag) {
  Context context(device, input, 0, {});
  context.profileToken = "P0";
  context.StartProfileRequests();
  ASSERT_NE(device.LastSession(), nullptr);
  EXPECT_EQ(device.LastSession()->PendingKinds(), std::vector<SoapCallKind>{SoapCallKind::Tr2GetProfiles});
  device.LastSession()->ClearQueue();

  device.useMedia1 = true;
  // Both calls fall within the thirty seconds after the first start, so they send nothing at once
  // and add no further retries. At 29999 ms nothing is due; one millisecond later a single call
  // goes out.
  context.StartProfileRequests();
  context.StartProfileRequests();
  Advance(std::chrono::milliseconds(29999));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_TRUE(device.LastSession()->PendingKinds().empty());
  Advance(std::chrono::milliseconds(1));
  ipcam::GetDelayedExecutor().RunDue();
  EXPECT_EQ(device.LastSession()->PendingKinds(), std::vector<SoapCallKind>{SoapCallKind::TrtGetProfile})
      << "one retry only, and it asks Media1 now";

  device.media1.clear();
  device.media2.clear();
  Context bare(device, input, 1, {});
  bare.profileToken = "P1";
  const std::size_t sessions = device.sessions.size();
  bare.StartProfileRequests();
  EXPECT_EQ(device.sessions.size(), sessions) << "no service address: nothing queued";
}

TEST_F(ContextCoreTest, OnlyTheManufacturerPelcoAsItStandsGivesTheStreamItsMode) {
  const struct {
    const char* manufacturer;
    const char* mode;
  } cases[] = {{"Pelco", "Pelco Optera"}, {"pelco", ""}, {"Pelco Inc.", ""}, {" Pelco", ""}};
  // The match is on the whole text with its case: a small p, a suffix or a leading space each
  // leave the mode empty. Each row gets a new context, so the mode of the row before cannot show
  // through.
  for (const auto& c : cases) {
    device.oem = c.manufacturer;
    Context context(device, input, 1, Streams());
    context.profileToken = "P1";
    context.QueueSoapCall(context.MakeRequest(SoapCallKind::Tr2GetProfiles));
    device.LastSession()->Answer(tessera::testing::Envelope(
        "<tr2:GetProfilesResponse><tr2:Profiles token=\"P1\"><tr2:Name>Second</tr2:Name></tr2:Profiles>"
        "</tr2:GetProfilesResponse>"));
    EXPECT_EQ(context.ProfileName(), "Second") << c.manufacturer;
    EXPECT_EQ(stream->mode, c.mode) << c.manufacturer;
  }
}

TEST_F(ContextCoreTest, ConnectionStatusSendsItsEventOnceAndFeedsTheWatchdog) {
  PrimaryContext context(device, input, {});
  context.SetConnectionStatus(0);
  EXPECT_TRUE(host.messages.empty()) << "the status it already has";
  context.SetConnectionStatus(1);
  EXPECT_TRUE(host.Logged("192.0.2.10: Acme Cam Context 0 Connection status changed to 1"));
  EXPECT_EQ(device.connectionReports, std::vector<uint8_t>{1});
  context.SetConnectionStatus(0);
  EXPECT_EQ(EventsWith("Connected=\"0\""), 1);
  EXPECT_EQ(EventsWith("Status=\"1\""), 1) << "an enabled stream that drops reports ConnectFailed";

  Context off(device, input, 1, {});
  off.hostWanted = false;
  off.SetConnectionStatus(1);
  off.SetConnectionStatus(0);
  // The three are the primary stream's connect and both changes of the disabled stream, since the
  // count runs over the whole test.
  EXPECT_EQ(EventsWith("Status=\"0\""), 3) << "a disabled stream reports Ok, also at status 0";
  EXPECT_EQ(device.connectionReports.size(), 2u) << "only the primary stream tells recording retrieval";
}

TEST_F(ContextCoreTest, TransportListenerLogsTheSchemeOrAnInvalidTransport) {
  Context context(device, input, 0, {});
  // The second argument picks the scheme: 0 fits none, 2 gives rtspu and 3 gives rtspt. Whichever
  // of these it is, an event goes out, so three calls make three TransportStatus events.
  context.OnTransportSelected(1, 0);
  EXPECT_TRUE(host.Logged("Acme Cam: Invalid Transport "));
  context.OnTransportSelected(1, 2);
  EXPECT_TRUE(host.Logged("Acme Cam: Using Transport (rtspu)."));
  context.OnTransportSelected(1, 3);
  EXPECT_TRUE(host.Logged("Acme Cam: Using Transport (rtspt)."));
  EXPECT_EQ(EventsWith("TransportStatus="), 3) << "the invalid one is reported too";
  context.OnError(503, "unavailable");
  EXPECT_TRUE(host.Logged("192.0.2.10: Acme Cam Context 0 Transport error (503) unavailable"));
}

TEST_F(ContextCoreTest, OpenStreamWithoutDataIsClosedAfterTenSecondsThenBacksOff) {
  PrimaryContext context(device, input, Streams());
  ASSERT_NE(stream, nullptr);
  context.streamUri = "rtsp://192.0.2.10:8554/stream0";
  tessera::settings::ParamOverrides overrides;
  // The option value rtsp is passed on to the stream as tcp. The port stays 0 although the address
  // names 8554, because the port is filled in for the http tunnel.
  overrides.transport = "rtsp";
  device.config.SetParamOverrides(overrides);
  ASSERT_TRUE(context.ReconnectMonitor().CanRetry(300)) << "the first start is immediate";
  context.BeginMediaPlayback();
  ASSERT_EQ(stream->opens.size(), 1u);
  EXPECT_EQ(stream->opens[0].transport, "tcp");
  EXPECT_EQ(stream->opens[0].port, 0);
  EXPECT_EQ(stream->opens[0].password, "s3cret");
  EXPECT_TRUE(context.streamOpen);

  // The ten seconds count from the opening, as no data arrives. At 9999 ms the stream is still
  // open, and at 10000 ms the same check closes it.
  Advance(std::chrono::milliseconds(9999));
  context.CheckTimeouts(0, 0);
  EXPECT_TRUE(context.streamOpen);
  Advance(std::chrono::milliseconds(1));
  context.CheckTimeouts(0, 0);
  EXPECT_FALSE(context.streamOpen);
  EXPECT_EQ(stream->closes, 1);
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Media open but data timed out. Close and retry"));

  // 10 s have passed since the attempt; the back-off asks for 15 s between attempts.
  EXPECT_FALSE(context.ReconnectMonitor().CanRetry(300));
  // The wait counts from the attempt and not from the close: 10000 + 4999 = 14999 ms is too early
  // and 15000 ms is enough.
  Advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(context.ReconnectMonitor().CanRetry(300));
  Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(context.ReconnectMonitor().CanRetry(300));

  context.CheckTimeouts(0, 0);
  EXPECT_EQ(stream->closes, 1) << "no watchdog on a closed stream";
}

// A session that ended (its connection lost, a request refused) closes the stream in the ready step that
// hears of it: the host is told at once, and the back-off counts from the last open, so a stream that had
// delivered opens again at once and one that had not waits its turn.
TEST_F(ContextCoreTest, AStreamWhoseSessionEndedIsClosedAtOnceAndEntersTheBackOff) {
  PrimaryContext context(device, input, Streams());
  context.streamUri = "rtsp://192.0.2.10:8554/stream0";
  context.BeginMediaPlayback();
  // Marks this opening as one that delivered, which is what lets the retry below pass after two
  // seconds where a silent stream has to wait fifteen.
  context.ReconnectMonitor().OnData();
  context.SetConnectionStatus(1);
  Advance(std::chrono::seconds(2));
  stream->end = "the connection was closed";
  Ready(context);
  EXPECT_FALSE(context.streamOpen);
  EXPECT_EQ(stream->closes, 1);
  EXPECT_EQ(EventsWith("Connected=\"0\""), 1);
  EXPECT_TRUE(
      host.Logged("192.0.2.10: Context Acme Cam. Media stream ended: the connection was closed. Close and retry"));
  EXPECT_TRUE(context.ReconnectMonitor().CanRetry(300)) << "it had delivered";

  // This opening starts a new attempt and brings no data, so the credit from the earlier one is
  // gone and the full fifteen seconds apply.
  context.BeginMediaPlayback();
  stream->end = "the connection could not be opened";
  Ready(context);
  EXPECT_EQ(stream->closes, 2);
  EXPECT_FALSE(context.ReconnectMonitor().CanRetry(300));
  Advance(std::chrono::seconds(15));
  EXPECT_TRUE(context.ReconnectMonitor().CanRetry(300));

  stream->end = "PLAY answered 454";
  Ready(context);
  EXPECT_EQ(stream->closes, 2) << "an end heard while the stream is closed closes nothing";
}

// A camera that does not list RTSP among its protocols is asked for the tunnel's URI unless the option
// names a transport; an HTTP address given for the tunnel is played through it, whatever the camera's own
// setting says, and one asked for UDP is played over UDP.
TEST_F(ContextCoreTest, TheStreamIsPlayedOverTheTransportItsUriWasAskedFor) {
  const struct {
    const char* option;
    const char* asked;
    const char* answered;
    const char* played;
  } cases[] = {
      {"", "RtspOverHttp", "http://192.0.2.10:8080/s", "http"},
      {"udp", "RtspUnicast", "http://192.0.2.10:8080/s", "udp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Three settings compete here. RTSP is not listed and the camera's own value is udp, so with
    // no option the tunnel is asked for and played as http. With the option udp, RtspUnicast is
    // asked for and the stream plays over udp even though the answer is an HTTP address.
    device.rtspListed = false;
    device.config.SetCameraTransport("udp");
    tessera::settings::ParamOverrides overrides;
    overrides.transport = c.option;
    device.config.SetParamOverrides(overrides);
    PrimaryContext context(device, input, Streams());
    context.profileToken = "P0";
    context.QueueSoapCall(context.MakeRequest(SoapCallKind::Tr2GetStreamUri));
    ASSERT_NE(device.LastSession(), nullptr);
    device.LastSession()->Answer(tessera::testing::Envelope(std::string("<tr2:GetStreamUriResponse><tr2:Uri>") +
                                                            c.answered + "</tr2:Uri></tr2:GetStreamUriResponse>"));
    EXPECT_NE(device.LastSession()->sent.back().body.find(std::string("<tr2:Protocol>") + c.asked + "<"),
              std::string::npos);
    context.BeginMediaPlayback();
    ASSERT_EQ(stream->opens.size(), 1u);
    EXPECT_EQ(stream->opens[0].transport, c.played);
  }
}

TEST_F(ContextCoreTest, PlaybackStartTunnelsInHttpsModeUnlessTheChoiceWasTheCamerasEntryOrTheOption) {
  const struct {
    // Rows with 3 and 4 tunnel over TLS unless the option says otherwise, and differ in whether
    // the certificate is checked, which 4 asks for; rows with 1 tunnel without TLS.
    uint32_t httpMode;
    const char* overrideText;  // the device option; empty: the camera's own value below
    const char* cameraText;
    const char* uri;
    const char* name;
    // The port of the address if it names one, otherwise 443 with TLS and 80 without. A stream
    // that is not tunnelled gets 0.
    int port;
    bool embedPort;
    bool secure;
    // Follows the mode and not the transport: the udp row in mode 4 still has it set while secure
    // is false.
    bool verifyTls;
  } cases[] = {
      {3, "", "udp", "rtsp://192.0.2.10/s", "http", 443, false, true, false},
      {4, "", "udp", "rtsp://192.0.2.10:8443/s", "http", 8443, true, true, true},
      {4, "udp", "http", "rtsp://192.0.2.10/s", "udp", 0, false, false, true},
      {1, "", "http", "rtsp://192.0.2.10:8554/s", "http", 8554, true, false, false},
      {1, "", "http", "rtsp://192.0.2.10/s", "http", 80, false, false, false},
  };
  for (const auto& c : cases) {
    // In modes 3 and 4 the camera's own value udp gives way to the tunnel, while the option udp in
    // the third row keeps its place and turns the tunnel off, and TLS with it.
    device.httpMode = c.httpMode;
    tessera::settings::ParamOverrides overrides;
    overrides.transport = c.overrideText;
    device.config.SetParamOverrides(overrides);
    device.config.SetCameraTransport(c.cameraText);
    PrimaryContext context(device, input, Streams());
    context.streamUri = c.uri;
    context.BeginMediaPlayback();
    ASSERT_EQ(stream->opens.size(), 1u) << c.uri;
    const StreamOpenRequest& open = stream->opens[0];
    EXPECT_EQ(open.uri, c.uri);
    EXPECT_EQ(open.transport, c.name) << c.httpMode << " " << c.cameraText << " " << c.uri;
    EXPECT_EQ(open.port, c.port) << c.httpMode << " " << c.uri;
    EXPECT_EQ(open.embedPort, c.embedPort) << c.uri;
    EXPECT_EQ(open.secure, c.secure) << c.httpMode << " " << c.cameraText;
    EXPECT_EQ(open.verifyTls, c.verifyTls) << c.httpMode;
    EXPECT_EQ(open.user, "admin");
  }
}

TEST_F(ContextCoreTest, DataKeepsTheStreamOpenAndAClosedStreamThatHadDataRestartsAtOnce) {
  PrimaryContext context(device, input, Streams());
  context.streamUri = "rtsp://192.0.2.10/stream0";
  context.BeginMediaPlayback();
  Advance(std::chrono::seconds(8));
  // Becoming connected counts as data for the watchdog. The check comes 16 s after the opening but
  // 8 s after this line, which is within the ten seconds.
  context.SetConnectionStatus(1);
  Advance(std::chrono::seconds(8));
  context.CheckTimeouts(0, 0);
  EXPECT_TRUE(context.streamOpen);
  // Closing gives stream 0 of the input back and clears the address, so a later start needs an
  // address again. What was delivered still counts, so the retry need not wait.
  context.Close(false);
  EXPECT_EQ(input.released, std::vector<int>{0});
  EXPECT_TRUE(context.streamUri.empty());
  EXPECT_TRUE(context.ReconnectMonitor().CanRetry(300));
}

TEST_F(ContextCoreTest, MotionOnTimeoutEndsMotionAtItsSecond) {
  Context context(device, input, 0, {});
  tessera::settings::CameraOptions options;
  options.motionOnTimeout = 20;
  device.config.SetCameraOptions(options);
  // Motion begins at second 1000 and may last 20 seconds, so it ends at 1020; at 1019, even with
  // 999 beside it, it still holds. The input hears of the end, not of the start made here.
  context.SetMotionState(true, 1000, 0);
  context.CheckTimeouts(1019, 999);
  EXPECT_TRUE(input.motion.empty());
  context.CheckTimeouts(1020, 0);
  EXPECT_EQ(input.motion, std::vector<bool>{false});
}

TEST_F(ContextCoreTest, VideoFramesReachTheHostOnTheChannelIdUntilTheStreamCloses) {
  PrimaryContext context(device, input, [](uint32_t d, int i, int s) {
    return std::make_unique<tessera::context::CRtspStream>(d, i, s);
  });
  context.streamUri = "rtsp://127.0.0.1:9/stream0";
  context.BeginMediaPlayback();
  // The cast holds because the factory above makes a CRtspStream. The context owns it, and the
  // test calls the stream's frame entry itself instead of waiting for a camera.
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  // The length is given because the bytes begin with zeros; without it the string would end at the
  // first one and be empty.
  const std::string frame("\x00\x00\x00\x01\x65\x88", 6);
  const auto deliver = [&](MediaCodecId codec) {
    // OnVideoFrame gets a length and no pointer: the bytes must already lie in videoBuffer, so
    // each delivery reserves room and copies before it calls.
    std::memcpy(rtsp->videoBuffer.Reserve(static_cast<uint32_t>(frame.size())), frame.data(), frame.size());
    rtsp->OnVideoFrame(static_cast<int>(frame.size()), 1, codec, 0, 0, 1767225600, 999999);
  };
  deliver(kCodecH264);
  context.SetMotionState(true, 1767225600, 0);
  deliver(kCodecJpeg);
  deliver(kCodecMpeg4);
  const auto frames = host.OfClass(1);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].source, 0x1a0100u);
  EXPECT_EQ(frames[0].subtype, 0x1000040u);
  EXPECT_EQ(frames[0].data, frame);
  EXPECT_EQ(frames[1].subtype, 0x1000008u);
  EXPECT_EQ(frames[2].subtype, 0x1000000u);
  EXPECT_EQ(context.ConnectionStatus(), 1) << "a frame marks the stream connected";
  EXPECT_EQ(tessera::context::VideoFlags(true, true), 0xC0);
  EXPECT_EQ(tessera::context::VideoFlags(false, false), 0);

  // The stream object outlives this call, so the pointer stays good for one more delivery, which
  // is dropped before it reaches the host.
  context.CloseStream();
  deliver(kCodecH264);
  EXPECT_EQ(host.OfClass(1).size(), 3u) << "no frame after the close began";
}

// The channel id is kept rather than worked out for every frame, so a renumbered input must reach it.
TEST_F(ContextCoreTest, FramesOfARenumberedInputGoToItsNewChannelId) {
  input.number = 2;
  Context context(device, input, 1,
                  [](uint32_t d, int i, int s) { return std::make_unique<tessera::context::CRtspStream>(d, i, s); });
  context.streamUri = "rtsp://127.0.0.1:9/stream1";
  context.BeginMediaPlayback();
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  ASSERT_NE(rtsp, nullptr);
  const std::string frame("\x00\x00\x00\x01\x65\x88", 6);
  const auto deliver = [&] {
    std::memcpy(rtsp->videoBuffer.Reserve(static_cast<uint32_t>(frame.size())), frame.data(), frame.size());
    rtsp->OnVideoFrame(static_cast<int>(frame.size()), 1, kCodecH264, 0, 0, 1767225600, 0);
  };
  deliver();
  // Changing the number alone leaves the kept id as it was. InputNumberChanged works it out again,
  // and the low byte goes from 02 to 00 while the top bits keep stream 1.
  input.number = 0;
  context.InputNumberChanged();
  deliver();
  const auto frames = host.OfClass(1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].source, 0x101a0102u);
  EXPECT_EQ(frames[1].source, 0x101a0100u);
}

TEST_F(ContextCoreTest, AFrameConnectsTheStreamOfAnEnabledDeviceOnceAndAsksTheDeviceOnlyUntilThen) {
  PrimaryContext context(
      device, input, [](uint32_t d, int i, int s) { return std::make_unique<tessera::context::CRtspStream>(d, i, s); });
  context.streamUri = "rtsp://127.0.0.1:9/stream0";
  context.BeginMediaPlayback();
  auto* rtsp = static_cast<tessera::context::CRtspStream*>(context.Stream());
  ASSERT_NE(rtsp, nullptr);
  const std::string frame("\x00\x00\x00\x01\x65\x88", 6);
  // The device questions that the given number of frames raise.
  const auto questions = [&](int frames) {
    const int before = device.enabledQuestions;
    for (int i = 0; i < frames; ++i) {
      std::memcpy(rtsp->videoBuffer.Reserve(static_cast<uint32_t>(frame.size())), frame.data(), frame.size());
      rtsp->OnVideoFrame(static_cast<int>(frame.size()), 1, kCodecH264, 0, 0, 1767225600, 0);
    }
    return device.enabledQuestions - before;
  };

  device.enabled = false;
  // Frames ask until one finds the device enabled. With the device off both frames ask; once it is
  // on, the first frame asks and connects, and the following five ask nothing.
  EXPECT_EQ(questions(2), 2);
  EXPECT_EQ(context.ConnectionStatus(), 0) << "a disabled device's frames do not connect its stream";
  EXPECT_EQ(EventsWith("Connected=\"1\""), 0);

  device.enabled = true;
  EXPECT_EQ(questions(1), 1);
  EXPECT_EQ(context.ConnectionStatus(), 1);
  EXPECT_EQ(questions(5), 0) << "a connected stream's frames leave the device alone";
  EXPECT_EQ(EventsWith("Connected=\"1\""), 1);
  EXPECT_EQ(device.connectionReports, std::vector<uint8_t>{1});

  context.SetConnectionStatus(0);
  EXPECT_EQ(questions(2), 1);
  EXPECT_EQ(context.ConnectionStatus(), 1) << "the next frame after a drop connects again";
  EXPECT_EQ(EventsWith("Connected=\"1\""), 2);
  // The ten are 2 + 1 + 5 + 2 frames, including the two sent while the device was disabled.
  EXPECT_EQ(host.OfClass(1).size(), 10u) << "every frame reaches the host, connected or not";
}

TEST_F(ContextCoreTest, DelayedCallJoinsTheQueueOnePerPassOnceItsDeadlineHasPassed) {
  Context context(device, input, 0, {});
  context.profileToken = "P0";
  const auto now = tessera::platform::SteadyNow();
  // The two calls are queued in the reverse of their deadlines, so the result shows that the
  // deadline decides and not the order of queuing.
  context.QueueDelayed(context.MakeRequest(SoapCallKind::TrtGetProfile), now + std::chrono::milliseconds(5));
  context.QueueDelayed(context.MakeRequest(SoapCallKind::Tr2GetProfiles), now);
  EXPECT_EQ(Pass(context), -1) << "a stream below -1 counts as none";
  EXPECT_TRUE(device.sessions.empty()) << "a deadline equal to the clock has not passed";
  Advance(std::chrono::milliseconds(6));
  Pass(context);
  ASSERT_NE(device.LastSession(), nullptr);
  EXPECT_EQ(device.LastSession()->PendingKinds(), std::vector<SoapCallKind>{SoapCallKind::Tr2GetProfiles})
      << "the earliest first, and one per pass";
  Pass(context);
  EXPECT_EQ(device.LastSession()->PendingKinds(),
            (std::vector<SoapCallKind>{SoapCallKind::Tr2GetProfiles, SoapCallKind::TrtGetProfile}));
}

TEST_F(ContextCoreTest, CloseStartsOverLogsTheCloseOfAConfiguredStreamAndDropsWaitingCalls) {
  const struct {
    int stream;
    bool added;
    bool enabled;
    const char* closedLine;  // null: none
  } cases[] = {
      {0, true, true, "192.0.2.10: Context Acme Cam. Context closed"},
      {1, false, true, nullptr},
      {1, true, false, nullptr},
      {1, true, true, "192.0.2.10: Context Acme Cam (1). Context closed"},
  };
  for (const auto& c : cases) {
    host.Clear();
    Context context(device, input, c.stream, {});
    // The close line needs both flags: the stream has been added and is wanted. The rows with one
    // flag off do not log it, though the queue is cleared and a restart is left pending in those
    // rows too.
    context.hostEnabled = c.added;
    context.hostWanted = c.enabled;
    context.Close(false);
    EXPECT_TRUE(host.Logged(" StartOver, clearing all requests in queue From OnvifGsoapHelper " + context.PartName() + " "));
    const auto lines = host.LogLines();
    const bool closed = std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.ends_with("Context closed"); });
    EXPECT_EQ(closed, c.closedLine != nullptr) << c.stream << c.added << c.enabled;
    if (c.closedLine != nullptr) {
      EXPECT_TRUE(host.Logged(c.closedLine));
    }
    EXPECT_TRUE(context.RestartPending());
    EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 0u) << "nothing to cancel, nothing posted";
  }

  Context context(device, input, 0, {});
  context.profileToken = "P0";
  // The deadline is the present time, so the pass one second later would send the call if Close
  // had left it waiting.
  context.QueueDelayed(context.MakeRequest(SoapCallKind::TrtGetProfile), tessera::platform::SteadyNow());
  context.Close(false);
  Advance(std::chrono::seconds(1));
  Pass(context);
  EXPECT_TRUE(device.sessions.empty()) << "a call of the cut chain is not sent after the close";
}

TEST_F(ContextCoreTest, FaultPrologueRetriesAChallengeAtOnceADenialLaterAndReportsTheStatus) {
  device.useMedia1 = true;
  Context context(device, input, 0, {});
  context.profileToken = "P0";

  context.QueueSoapCall(context.MakeRequest(SoapCallKind::TrtGetProfile));
  // The status passed on comes from the fault, not from HTTP: ActionNotSupported sent with 500 is
  // reported as 501, and NotAuthorized sent with 400 as 401.
  ResCode rc = device.LastSession()->Answer(Fault("ActionNotSupported"), 500);
  EXPECT_FALSE(rc.requeue) << "no authentication failure: nothing but the status";
  EXPECT_FALSE(rc.useWsSecurity);
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_EQ(device.errorStatus, 501);
  EXPECT_EQ(context.AuthStateValue(), Context::kAuthNone);

  context.QueueSoapCall(context.MakeRequest(SoapCallKind::TrtGetProfile));
  rc = device.LastSession()->Answer(Fault("NotAuthorized"), 400);
  EXPECT_TRUE(rc.requeue);
  EXPECT_EQ(rc.status, ResCode::kSuccess) << "challenged: sent again at once";
  EXPECT_TRUE(rc.useWsSecurity) << "the camera offered no Digest";
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. AUTHSTATE -> Challenged"));
  EXPECT_EQ(device.errorStatus, 401);

  // No new call is queued here: this answers the one that the challenge sent back. A second
  // refusal moves the state from challenged to denied, and with kFailure beside requeue the call
  // waits.
  rc = device.LastSession()->Answer(Fault("NotAuthorized"), 400);
  EXPECT_TRUE(rc.requeue);
  EXPECT_EQ(rc.status, ResCode::kFailure) << "denied: sent again after 30 s";
  EXPECT_EQ(context.AuthStateValue(), Context::kAuthDenied);
  const auto lines = host.LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("192.0.2.10: trtGetProfile - SOAP 1.2 fault: ");
  })) << "the denial is reported";
}

TEST_F(ContextCoreTest, PrimaryStreamLetsTheDeviceSettleItsEventSourceOnceConnected) {
  const struct {
    bool deviceEnabled;
    uint8_t status;
    EventType type;
    bool track;
    bool streaming;
    // One entry for each time the device is asked, holding the flag it was given. The flag is true
    // when the stream has a metadata track and the device is streaming metadata; an empty list
    // means that it was not asked.
    std::vector<bool> asked;
  } cases[] = {
      {true, 1, EventType::kUnset, true, true, {true}},
      {true, 1, EventType::kAll, true, false, {false}},
      {true, 1, EventType::kUnset, false, true, {false}},
      {true, 0, EventType::kUnset, true, true, {}},
      {false, 1, EventType::kUnset, true, true, {}},
      {true, 1, EventType::kPull, true, true, {}},
      {true, 1, EventType::kMetadata, true, true, {}},
  };
  // The device is asked when it is enabled, the primary stream is connected and the event type is
  // kUnset or kAll. The kPull and kMetadata rows are a settled choice, so nothing is asked.
  for (const auto& c : cases) {
    device.eventSourceFlags.clear();
    device.streamingMetadata = c.streaming;
    device.config.SetMotionEventType(c.type);
    PrimaryContext context(device, input, Streams());
    stream->metadataTrack = c.track;
    context.SetConnectionStatus(c.status);
    device.enabled = c.deviceEnabled;
    EXPECT_EQ(Pass(context), -1);
    EXPECT_EQ(device.eventSourceFlags, c.asked) << c.deviceEnabled << int(c.status) << int(c.type) << c.track;
    device.enabled = true;
  }
  Context second(device, input, 1, Streams());
  second.SetConnectionStatus(1);
  device.eventSourceFlags.clear();
  Pass(second);
  EXPECT_TRUE(device.eventSourceFlags.empty()) << "only the primary stream";
}

TEST_F(ContextCoreTest, GrownAudioFrameIsReportedOnceAndPlaybackStartsTheSizeAgain) {
  PrimaryContext context(device, input, Streams());
  const struct {
    int32_t length;
    int changes;
  } frames[] = {{320, 1}, {320, 0}, {640, 1}, {160, 0}};
  for (const auto& f : frames) {
    // The context keeps the largest size seen. 320 after 0 and 640 after 320 are changes, a
    // repeated 320 is not, and 160 is smaller, so the size stays 640.
    context.NoteAudioSampleSize(f.length);
    EXPECT_EQ(Ready(context), f.changes) << f.length;
    EXPECT_EQ(Ready(context), 0) << "reported once";
  }
  EXPECT_EQ(context.AudioSampleSize(), 640);
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Audio sample size change. Old 0. New 320"));
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Audio sample size change. Old 320. New 640"));
  context.streamUri = "rtsp://192.0.2.10/stream0";
  context.BeginMediaPlayback();
  EXPECT_EQ(context.AudioSampleSize(), 0);
}

// The watchdog waits on the loop's timers: no pass of the device looks at the stream, and data that came
// moves the close to ten seconds after the last of it.
TEST_F(ContextCoreTest, MediaWatchdogClosesASilentStreamTenSecondsAfterItsLastDataWithNothingPolling) {
  Context context(device, input, 1, Streams());
  context.streamUri = "rtsp://192.0.2.10/stream1";
  context.BeginMediaPlayback();
  ASSERT_TRUE(context.streamOpen);
  auto& loop = tessera::platform::GetEventLoop();
  const auto opened = tessera::platform::SteadyNow();
  ASSERT_EQ(loop.NextDue(), opened + std::chrono::seconds(10)) << "the watchdog's time is all that waits";
  const std::string closedLine = "192.0.2.10: Context Acme Cam (1). Media open but data timed out. Close and retry";

  // The passes fall at 4000, 9999, 10000, 13999 and 14000 ms. Data at 4000 ms moves the limit from
  // 10000 to 14000 ms, so the stream is still open when the first limit passes and closes at the
  // last step.
  const struct {
    int advanceMs;
    bool data;  // the stream delivers before the pass
    bool open;  // after the pass
  } steps[] = {{4000, true, true}, {5999, false, true}, {1, false, true}, {3999, false, true}, {1, false, false}};
  int passes = 0;
  for (const auto& step : steps) {
    Advance(std::chrono::milliseconds(step.advanceMs));
    if (step.data) context.ReconnectMonitor().OnData();
    // Just the loop runs here, with no FdSet, Perform or CheckTimeouts call from the test, so the
    // close has to come from the timer.
    loop.RunOnce(tessera::platform::SteadyNow());
    ++passes;
    EXPECT_EQ(context.streamOpen, step.open) << "pass " << passes;
  }
  EXPECT_EQ(stream->closes, 1);
  EXPECT_TRUE(host.Logged(closedLine));
  EXPECT_FALSE(loop.NextDue()) << "a closed stream leaves no timer";
}

}  // namespace
