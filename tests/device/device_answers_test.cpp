// The answers of the device-IO, audio and events services as the sequence meets them, over a scripted
// session: counts from the camera, the probes that fall back to the media service, and the event
// capabilities that settle the event source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/scripted_device_test.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"

namespace {

using K = SoapCallKind;
using tessera::testing::Envelope;
using tessera::testing::ParseElement;
using tessera::testing::ScriptedSession;
using tessera::testing::Service;

// Tests here skip the opening of the sequence. ConnectWith settles which services exist and leaves
// the queue empty, then a test queues the one request it cares about and reads what its answer
// adds.
class DeviceAnswersTest : public tessera::testing::ScriptedDeviceTest {
 protected:
  // Connects and answers up to GetServices with the services named.
  void ConnectWith(const std::vector<std::string>& namespaces) {
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
    // Enabling queued the date request. It is thrown away so that GetServices stands at the front
    // and takes the next answer.
    session->pending.clear();
    session->QueueBack(device.MakeRequest(K::TdsGetServices));
    std::string services;
    for (const auto& ns : namespaces) services += Service("http://www.onvif.org/" + ns + "/wsdl", "http://192.0.2.10/x");
    session->Answer(Envelope("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>"));
    // The services have queued requests of their own by now; dropping them leaves a test with just
    // what it queues itself.
    session->pending.clear();
  }
  std::vector<K> Pending() const { return session->PendingKinds(); }
  // Looks for the kind anywhere in the queue, for tests to which its place does not matter.
  bool Has(K kind) const {
    const auto kinds = Pending();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
};

// The counts are written as given, negative or huge, so a test can send values that no real camera
// should report.
std::string IoCapabilities(int video, int audioIn, int audioOut, int relays, int inputs) {
  return Envelope("<tmd:GetServiceCapabilitiesResponse><tmd:Capabilities VideoSources=\"" + std::to_string(video) +
                  "\" AudioSources=\"" + std::to_string(audioIn) + "\" AudioOutputs=\"" + std::to_string(audioOut) +
                  "\" RelayOutputs=\"" + std::to_string(relays) + "\" DigitalInputs=\"" + std::to_string(inputs) +
                  "\" DigitalInputOptions=\"true\"/></tmd:GetServiceCapabilitiesResponse>");
}

TEST_F(DeviceAnswersTest, DeviceIoCountsFromTheCameraAreHeldToWhatTheDeviceServes) {
  // The first five numbers are what the camera sends, the rest what the device makes of it.
  // Negative counts become 0 and cause no request, as with the relays in the second row, and
  // 2000000000 digital inputs are cut to 64.
  const struct {
    int video, audioIn, audioOut, relays, inputs;
    int sources, outputs;
    std::size_t digitalInputs;
    std::vector<K> queued;
  } cases[] = {
      {20, 1, 2, 1, 3, 1, 2, 3,
       {K::TmdGetRelayOutputs, K::TmdGetAudioSources, K::TmdGetAudioOutputs, K::TmdGetVideoSources, K::Tr2GetProfiles,
        K::TrtGetAudioSources}},
      {1, -5, -2147483647, -1, 2000000000, 0, 0, 64, {K::TmdGetVideoSources, K::Tr2GetProfiles, K::TrtGetAudioSources}},
      // All counts 0: the lists and counts stay as the answer before left them.
      {0, 0, 0, 0, 0, 0, 0, 64, {K::Tr2GetProfiles, K::TrtGetAudioSources}},
  };
  // The same device goes through all rows, so their order matters: the 64 inputs expected in the
  // last row are left from the second.
  for (const auto& c : cases) {
    ConnectWith({"ver10/deviceIO", "ver20/media", "ver10/media"});
    session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
    const ResCode rc = session->Answer(IoCapabilities(c.video, c.audioIn, c.audioOut, c.relays, c.inputs));
    EXPECT_EQ(rc.status, ResCode::kSuccess);
    EXPECT_EQ(device.AudioSourceCount(), c.sources) << c.audioIn;
    EXPECT_EQ(device.AudioOutputCount(), c.outputs) << c.audioOut;
    EXPECT_EQ(device.DigitalInputs().size(), c.digitalInputs) << c.inputs;
    // Requests for the parts the camera has come first, then the profiles and the Media1 audio
    // sources, which follow even when all counts are 0. The profiles go through Media2 because
    // that service is listed.
    EXPECT_EQ(Pending(), c.queued) << c.video;
  }
}

// A fault here does not end the sequence. It is taken as success, and the profiles are asked of
// Media1, as no Media2 service was listed.
TEST_F(DeviceAnswersTest, DeviceIoFaultGoesOnWithoutDeviceIo) {
  ConnectWith({"ver10/deviceIO", "ver10/media"});
  session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
  const ResCode rc = session->Answer(tessera::testing::Fault("ActionNotSupported"), 500);
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_EQ(Pending(), (std::vector<K>{K::TrtGetProfiles, K::TrtGetAudioSources}));
}

TEST_F(DeviceAnswersTest, AudioProbesFallBackToTheMediaServiceFirst) {
  ConnectWith({"ver10/deviceIO", "ver10/media"});
  session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
  // One audio output is reported, which makes the device ask device-IO for its outputs; that probe
  // is the one refused next.
  session->Answer(IoCapabilities(1, 0, 1, 0, 0));
  // AnswerKind picks the request by its kind wherever it waits, whereas Answer takes the front
  // one.
  ASSERT_TRUE(session->AnswerKind(K::TmdGetAudioOutputs, "", 400));
  EXPECT_EQ(Pending().front(), K::TrtGetAudioOutputs) << "before every other waiting request";
  // This reaches the fallback request because it was put at the front. Had it been added at the
  // back, another request would have received the audio outputs.
  session->Answer(Envelope(
      "<trt:GetAudioOutputsResponse><trt:AudioOutputs token=\"speaker\"/></trt:GetAudioOutputsResponse>"));
  EXPECT_EQ(device.AudioOutputCount(), 1);

  // A SOAP Fault to the media service's audio sources counts as an answer: none, and the sequence goes on.
  ResCode rc;
  ASSERT_TRUE(session->AnswerKind(K::TrtGetAudioSources, tessera::testing::Fault("ActionNotSupported"), 500, &rc));
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_FALSE(rc.requeue);
  EXPECT_EQ(device.AudioSourceCount(), 0);
}

TEST_F(DeviceAnswersTest, EventCapabilitiesSettleThePullPointAndRenewal) {
  // The second row differs from the first in two ways: it adds the analytics service and leaves
  // out MaxNotificationProducers. Without pull point support the event type stays unset.
  const struct {
    std::vector<std::string> services;
    const char* attributes;
    tessera::settings::EventType type;
    bool renew;
  } cases[] = {
      {{"ver10/events"}, "WSPullPointSupport=\"true\" MaxNotificationProducers=\"0\"",
       tessera::settings::EventType::kPull, true},
      {{"ver10/events", "ver20/analytics"}, "WSPullPointSupport=\"true\"", tessera::settings::EventType::kAll, false},
      {{"ver10/events"}, "WSPullPointSupport=\"false\"", tessera::settings::EventType::kUnset, false},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh device, so the event type settled by one row cannot show up in the
    // next.
    TesseraDevice one{2, nullptr, &instance};
    // The factory must be set before the XML is applied, because enabling makes the session. The
    // device owns that session and the fixture keeps a plain pointer, good only while this row's
    // device lives; the next row points it to a new one.
    one.SetSessionFactory([this](const onvif::SoapSessionSetup&) {
      auto made = std::make_unique<ScriptedSession>();
      session = made.get();
      return made;
    });
    one.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.11\"/>"), true);
    session->pending.clear();
    session->QueueBack(one.MakeRequest(K::TdsGetServices));
    std::string services;
    for (const auto& ns : c.services) services += Service("http://www.onvif.org/" + ns + "/wsdl", "http://192.0.2.11/x");
    session->Answer(Envelope("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>"));
    ASSERT_TRUE(session->AnswerKind(K::TeveGetServiceCapabilities,
                                    Envelope("<tev:GetServiceCapabilitiesResponse><tev:Capabilities " +
                                             std::string(c.attributes) + "/></tev:GetServiceCapabilitiesResponse>")));
    // One answer settles both sources, so motion and input events must end up with the same type.
    EXPECT_EQ(one.Config().GetMotionEventType().value, c.type) << c.attributes;
    EXPECT_EQ(one.Config().GetInputEventType(), c.type) << c.attributes;
    EXPECT_EQ(one.IsRenewSupported(), c.renew) << c.attributes;
  }
}

// The arguments are finished XML, and an empty string leaves that part out. Only the topics
// differ: their TopicSet element is written even when it has no content. The parts are not written
// in the order of the parameters.
std::string EventProperties(const std::string& dialects, const std::string& locations, const std::string& filters,
                            const std::string& topics) {
  return Envelope(
      "<tev:GetEventPropertiesResponse xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
      "xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\">" +
      locations + "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet>" + topics + "</wstop:TopicSet>" +
      dialects + filters + "</tev:GetEventPropertiesResponse>");
}

TEST_F(DeviceAnswersTest, EventPropertiesAreUsableOnlyWithBothDialectsALocationAndTheItemFilter) {
  // The leading blank and the line break are deliberate: a dialect padded like this must still be
  // recognised.
  const std::string concreteSet =
      "<wsnt:TopicExpressionDialect> http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\n"
      "</wsnt:TopicExpressionDialect>";
  const std::string concrete =
      "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"
      "</wsnt:TopicExpressionDialect>";
  const std::string location = "<tev:TopicNamespaceLocation>http://x/topics.xsd</tev:TopicNamespaceLocation>";
  const std::string filter =
      "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
      "</tev:MessageContentFilterDialect>";
  // Unlike the topic dialects, the filter dialect has to match exactly, so one leading blank makes
  // the answer unusable.
  const std::string paddedFilter =
      "<tev:MessageContentFilterDialect> http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
      "</tev:MessageContentFilterDialect>";
  const std::string topics = "<tns1:VideoSource xmlns:tns1=\"http://www.onvif.org/ver10/topics\"/>";
  // The first row has everything and each later one spoils a single part, so a failing row points
  // to the condition concerned.
  const struct {
    const char* name;
    std::string answer;
    bool ok;
  } cases[] = {
      {"everything", EventProperties(concreteSet + concrete, location, filter, topics), true},
      {"one dialect", EventProperties(concrete, location, filter, topics), false},
      {"no location", EventProperties(concreteSet + concrete, "", filter, topics), false},
      {"item filter with blanks", EventProperties(concreteSet + concrete, location, paddedFilter, topics), false},
      {"no topics", EventProperties(concreteSet + concrete, location, filter, ""), false},
  };
  // The first row yields true and the next false on the same device, so an earlier good answer
  // must not stick.
  for (const auto& c : cases) {
    ConnectWith({"ver10/events"});
    session->QueueBack(device.MakeRequest(K::TeveGetEventProperties));
    const ResCode rc = session->Answer(c.answer);
    EXPECT_EQ(device.EventPropertiesOk(), c.ok) << c.name;
    // An unusable answer still counts as handled: it reports a change and success, and the verdict
    // shows in EventPropertiesOk alone.
    EXPECT_TRUE(rc.changed) << c.name;
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.name;
  }
}

}  // namespace

namespace {

// Does no work of its own: it records calls and keeps the state where the device can read it and a
// test can set it.
class FakePullPoint : public PullPoint {
 public:
  State GetState() const override { return state; }
  // Takes over the session and goes straight to kInitialised, so the device sees a pull point that
  // is ready at once.
  void Initialize(std::unique_ptr<onvif::ISoapSession> own, bool renew) override {
    session = std::move(own);
    renewSupported = renew;
    state = kInitialised;
    ++initializations;
  }
  void Close() override { state = kClosed; }
  // Drops the session as well as the state, while Close keeps the session.
  void Clear() override {
    state = kUninitialised;
    session.reset();
    ++clears;
  }

  State state = kUninitialised;
  std::unique_ptr<onvif::ISoapSession> session;
  bool renewSupported = false;
  int initializations = 0;
  int clears = 0;
};

class OnePullPoint : public PullPointFactory {
 public:
  // The device gets the ownership; last is a plain pointer for looking on and is good only as long
  // as the device keeps the pull point.
  std::unique_ptr<PullPoint> CreatePullPoint(DevicePullPointinfo&) override {
    auto made = std::make_unique<FakePullPoint>();
    last = made.get();
    return made;
  }
  FakePullPoint* last = nullptr;
};

TEST_F(DeviceAnswersTest, PullPointStartsOnceProfilesAreReadyAndStopsWhenDisabled) {
  OnePullPoint factory;
  device.SetPullPointFactory(&factory);
  ConnectWith({"ver10/events", "ver10/media"});
  // Set by hand, because ConnectWith dropped the request for the event capabilities that would
  // otherwise settle the type.
  device.Config().SetMotionEventType(tessera::settings::EventType::kPull);
  tessera::platform::DescriptorSet read, write, error;
  // FillFdSets is the step that drives the pull point, so it is called after each change whose
  // effect is to be seen. Here the pull point already exists but must not have been started.
  device.FillFdSets(read, write, error);
  EXPECT_EQ(factory.last->initializations, 0) << "not before the profiles are applied";

  session->QueueBack(device.MakeRequest(K::TrtGetProfiles));
  session->Answer(Envelope(
      "<trt:GetProfilesResponse><trt:Profiles token=\"P\"><tt:Name>P</tt:Name><tt:VideoSourceConfiguration "
      "token=\"V\"><tt:Name>V</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>S</tt:SourceToken>"
      "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"E\"><tt:Name>E</tt:Name><tt:UseCount>1"
      "</tt:UseCount><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration></trt:Profiles>"
      "</trt:GetProfilesResponse>"));
  ASSERT_TRUE(device.ProfilesReady());
  device.FillFdSets(read, write, error);
  // Called a second time on purpose: a pull point already initialised must not be started again.
  device.FillFdSets(read, write, error);
  EXPECT_EQ(factory.last->initializations, 1);
  EXPECT_NE(factory.last->session, nullptr);

  // The fake does not begin pulling by itself, so the state is set here to have something running
  // for the device to stop.
  factory.last->state = PullPoint::kPulling;
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.10\"/>"), false);
  device.FillFdSets(read, write, error);
  EXPECT_EQ(factory.last->state, PullPoint::kClosed);
}

}  // namespace

// A Media1 encoder configuration whose Encoding lies outside the schema's three values, as cameras send
// for H.265: the profiles answer still configures the input, and the sequence goes on.
TEST_F(DeviceAnswersTest, Media1ProfilesWithAnH265EncoderConfigureTheInput) {
  // With Media1 as the only service, the profiles can come from nowhere else.
  ConnectWith({"ver10/media"});
  // Both profiles share the video source configuration and its source, so they belong to one
  // input. Their encoder tokens differ, vec-main and vec-sub, which gives that input two encoder
  // slots.
  const auto profile = [](const std::string& token, const std::string& encoding) {
    return "<trt:Profiles token=\"" + token + "\" fixed=\"true\"><tt:Name>" + token +
           "</tt:Name><tt:VideoSourceConfiguration token=\"vsc\"><tt:Name>vsc</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:SourceToken>src</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
           "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"vec-" + token +
           "\"><tt:Name>e</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>" + encoding +
           "</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
           "<tt:Quality>5</tt:Quality></tt:VideoEncoderConfiguration></trt:Profiles>";
  };
  session->QueueBack(device.MakeRequest(K::TrtGetProfiles));
  const ResCode rc = session->Answer(
      Envelope("<trt:GetProfilesResponse>" + profile("main", "H265") + profile("sub", "H264") + "</trt:GetProfilesResponse>"));
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_FALSE(rc.requeue);
  EXPECT_TRUE(Has(K::TdsGetNTP)) << "the sequence goes on";
  const auto* input = device.Input(0);
  ASSERT_NE(input, nullptr);
  // The slot count is asserted before the slots are read, so a missing one ends the test here.
  ASSERT_EQ(input->EncoderSlots().size(), 2u);
  // The slots follow the order of the profiles: main with H265 has codec 6, sub with H264 has
  // codec 5. The value from outside the schema is thus kept as a codec of its own and not taken
  // for H264.
  EXPECT_EQ(input->EncoderSlots().at(0).codec, 6);
  EXPECT_EQ(input->EncoderSlots().at(1).codec, 5);
}
