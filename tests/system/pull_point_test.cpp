// The pull point through the built library against a simulated camera: the subscription's requests as the
// camera receives them, and the camera's motion, digital-input and analytics events as the host receives
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"
#include "platform/clock.h"

namespace tessera::system_test {
namespace {

using tessera::camera::CameraSettings;
using tessera::camera::RecordedRequest;

// The camera puts its subscription's reference parameter in this namespace, and the later requests
// must give it back unchanged.
constexpr const char* kReferenceNamespace = "urn:example:subscriptions";

class PulledEventsTest : public CameraHostTest {
 protected:
  // Tests add the camera and write any settings file first, then call this, which needs the
  // camera's port.
  void Start(uint16_t port) {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    Send(
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(port) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  }
  std::vector<RecordedRequest> RequestsOf(const std::string& operation) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : sim.Requests(0))
      if (request.operation == operation) out.push_back(request);
    return out;
  }
  // Waits for a class-4 document that holds every one of the texts.
  bool WaitForEvent(const std::vector<std::string>& texts) {
    // All the texts must be in one message. The messages recorded so far are searched, so a
    // document that came before the call counts too, and nothing is missed between two waits.
    return Host().WaitFor([&](const Record& record) {
      return std::any_of(record.messages.begin(), record.messages.end(), [&](const Received& m) {
        return (m.messageClass == 4 || m.messageClass == 65536) &&
               std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return m.text.find(t) != std::string::npos; });
      });
    });
  }
  static bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }
};

TEST_F(PulledEventsTest, SubscriptionIsCreatedSynchronisedAndPulledWithItsReference) {
  CameraSettings settings;
  settings.cellMotionTopic = true;
  settings.referenceNamespace = kReferenceNamespace;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  // The first pull takes the property states of the synchronisation point; the second waits.
  ASSERT_TRUE(WaitForCount("PullMessages", 2)) << ::testing::PrintToString(seen.size());

  // The create request goes to the events service. The subscription has an address of its own, and
  // the synchronisation and the pulls must go there.
  const std::string events = "http://127.0.0.1:" + std::to_string(sim.Port(0)) + "/onvif/events_service";
  const std::string subscription = "http://127.0.0.1:" + std::to_string(sim.Port(0)) + "/onvif/subscription/1";
  const auto creates = RequestsOf("CreatePullPointSubscription");
  ASSERT_EQ(creates.size(), 1u);
  const std::string& create = creates[0].body;
  EXPECT_TRUE(Has(create, "InitialTerminationTime>PT1M<")) << create;
  EXPECT_TRUE(Has(create, "EventPortType/CreatePullPointSubscriptionRequest</wsa5:Action>")) << create;
  EXPECT_TRUE(Has(create, "<wsa5:To SOAP-ENV:mustUnderstand=\"true\">" + events + "</wsa5:To>")) << create;
  EXPECT_FALSE(Has(create, "SubscriptionId")) << create;

  const auto syncs = RequestsOf("SetSynchronizationPoint");
  const auto pulls = RequestsOf("PullMessages");
  ASSERT_EQ(syncs.size(), 1u);
  // The waited count of 2 makes pulls[1] valid, and the size check above does so for syncs[0].
  // Both pulls are checked, so an identifier sent just once would fail.
  for (const auto* request : {&syncs[0], &pulls[0], &pulls[1]}) {
    const std::string& body = request->body;
    EXPECT_EQ(request->target, "/onvif/subscription/1");
    EXPECT_EQ(request->status, 200) << "the camera checks the reference parameter";
    EXPECT_TRUE(Has(body, "<wsa5:To SOAP-ENV:mustUnderstand=\"true\">" + subscription + "</wsa5:To>")) << body;
    EXPECT_TRUE(Has(body, "<wsa5:MessageID>urn:uuid:")) << body;
    // Compared as one exact string, so the namespace must appear both as dom0 and as the default,
    // with the attributes in this order.
    EXPECT_TRUE(Has(body, "<SubscriptionId xmlns:dom0=\"" + std::string(kReferenceNamespace) +
                              "\" wsa5:IsReferenceParameter=\"true\" xmlns=\"" + kReferenceNamespace +
                              "\">sub-1</SubscriptionId>"))
        << body;
  }
  EXPECT_TRUE(Has(syncs[0].body, "PullPointSubscription/SetSynchronizationPointRequest</wsa5:Action>"));
  EXPECT_TRUE(Has(pulls[0].body, "PullPointSubscription/PullMessagesRequest</wsa5:Action>"));
  // The 20 s asked for here is how long the camera may hold a pull without events, which the last
  // test relies on.
  EXPECT_TRUE(Has(pulls[0].body, "<tev:Timeout>PT20S</tev:Timeout><tev:MessageLimit>132</tev:MessageLimit>"))
      << pulls[0].body;
  EXPECT_EQ(Host().Snapshot().LinesStartingWith(events + ": Subscription end point url is " + subscription), 1u);
  CloseAndJoin();
}

TEST_F(PulledEventsTest, PulledEventsReachTheHost) {
  // The temporary stream closes at the end of the statement, so the file is complete before Start.
  // The topic name has to equal the one in analyticsTopics and in the pushed event.
  std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
      << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "analytics": {"topic": [)"
         R"({"name": "RuleEngine/FieldDetector/ObjectsInside", "data": {"name": "IsInside", "on": "true", "off": "false"}}]}}]}})";
  CameraSettings settings;
  settings.cellMotionTopic = true;
  settings.analyticsTopics = {"RuleEngine/FieldDetector/ObjectsInside"};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  // The second pull goes out after the first has brought the initial states, so the events pushed
  // below meet a subscription that is already being pulled.
  ASSERT_TRUE(WaitForCount("PullMessages", 2));

  sim.PushEvent(0, tessera::camera::CellMotionEvent(0, true));
  // One motion change is expected in two forms, with the attribute Context="0" and inside a
  // Context element numbered 1.
  EXPECT_TRUE(WaitForEvent({"<Video><Input Number=\"0\" Motion=\"1\"", "Context=\"0\""}));
  EXPECT_TRUE(WaitForEvent({"<Context Number=\"1\"><Video><Input Number=\"0\" Motion=\"1\""}));
  sim.PushEvent(0, tessera::camera::CellMotionEvent(0, false));
  EXPECT_TRUE(WaitForEvent({"<Video><Input Number=\"0\" Motion=\"0\"", "Context=\"0\""}));
  EXPECT_TRUE(WaitForEvent({"<Context Number=\"1\"><Video><Input Number=\"0\" Motion=\"0\""}));

  sim.PushEvent(0, tessera::camera::DigitalInputEvent(0, true));
  EXPECT_TRUE(WaitForEvent({"<Trigger><Input Number=\"0\" Alarm=\"1\""}));

  sim.PushEvent(0, tessera::camera::AnalyticsEvent("RuleEngine/FieldDetector/ObjectsInside", 0, true));
  EXPECT_TRUE(WaitForEvent({"<Rule ID=\"1\"", "Alarm=\"1\""}));
  CloseAndJoin();
}

TEST_F(PulledEventsTest, HeldPullDelaysNoDeviceRequest) {
  sim.AddCamera(CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  ASSERT_TRUE(WaitForCount("PullMessages", 2));
  ASSERT_TRUE(WaitForOperation("GetNTP"));
  // The camera holds the second PullMessages for 20 s; the relay goes at once meanwhile.
  const auto lent = platform::SteadyNow();
  // Time is in whole seconds: 1700000000123 ms becomes 1700000000, and the rest is cut off, as
  // Milliseconds is 0.
  GuardedBytes alarm("<Nexo><Devices ID=\"1703936\"><Device Number=\"1\"><Trigger><Output Number=\"0\" Time=\"" +
                     std::to_string(platform::WallMs() / 1000) +
                     "\" Milliseconds=\"0\" Action=\"7\" Alarm=\"1\"/></Trigger></Device></Devices></Nexo>");
  // The bytes are declared before the call that points to them and so outlive it; CloseAndJoin
  // runs while both still exist.
  WriteCall write(alarm.data(), alarm.size(), 0);
  Write(write);
  ASSERT_TRUE(write.Queued());
  ASSERT_TRUE(WaitForOperation("SetRelayOutputState"));
  // A relay request queued behind the pull would take up to 20 s, well over this limit.
  EXPECT_LT(platform::SteadyNow() - lent, std::chrono::seconds(5));
  // The pull must still be held at this point; had it ended early, the short time would prove
  // nothing.
  EXPECT_EQ(sim.HeldPulls(0), 1);
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
