// The device's side of camera events: the one-time choice of the event source, and the motion,
// digital-input and analytics-rule events the event parser hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"
#include "soapH.h"

namespace {

using K = SoapCallKind;
using tessera::settings::EventType;
using tessera::testing::Envelope;
using tessera::testing::ParseElement;
using tessera::testing::RecordingContextFactory;
using tessera::testing::ScriptedSession;

// The topic set holds one topic, tns1:VideoSource. With this answer EventPropertiesOk() is true,
// which pull-point needs unless an option forces it. The parser test expects exactly that element
// name, prefix included.
const std::string kUsableEventProperties = Envelope(
    "<tev:GetEventPropertiesResponse xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
    "xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\">"
    "<tev:TopicNamespaceLocation>http://x/topics.xsd</tev:TopicNamespaceLocation>"
    "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet><tns1:VideoSource "
    "xmlns:tns1=\"http://www.onvif.org/ver10/topics\"/></wstop:TopicSet>"
    "<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
    "</wsnt:TopicExpressionDialect><wsnt:TopicExpressionDialect>"
    "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete</wsnt:TopicExpressionDialect>"
    "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
    "</tev:MessageContentFilterDialect></tev:GetEventPropertiesResponse>");

// Media2 profiles, one per source, on a context of their own.
class Media2Profiles {
 public:
  Media2Profiles() : context_(soap_new()) {}
  // soap_destroy deletes the context's class instances and soap_end its remaining data; both need
  // the live context, so soap_free comes last. Profiles handed out by ForSources must not be used
  // after this.
  ~Media2Profiles() {
    soap_destroy(context_);
    soap_end(context_);
    soap_free(context_);
  }
  // Source "A" gives profile token "P-A", configuration token "vsc-A" and SourceToken "A". Because
  // they differ, a test can tell whether a match went by source or by configuration. The context
  // owns the profiles until the destructor runs.
  std::vector<tr2__MediaProfile*> ForSources(const std::vector<std::string>& sources) {
    std::vector<tr2__MediaProfile*> out;
    for (const std::string& source : sources) {
      auto* profile = soap_new_tr2__MediaProfile(context_);
      profile->token = "P-" + source;
      profile->Name = profile->token;
      profile->Configurations = soap_new_tr2__ConfigurationSet(context_);
      profile->Configurations->VideoSource = soap_new_tt__VideoSourceConfiguration(context_);
      profile->Configurations->VideoSource->token = "vsc-" + source;
      profile->Configurations->VideoSource->SourceToken = source;
      profile->Configurations->VideoEncoder = soap_new_tt__VideoEncoder2Configuration(context_);
      profile->Configurations->VideoEncoder->Encoding = "H264";
      out.push_back(profile);
    }
    return out;
  }

 private:
  soap* context_;
};

// The event documents of class 4 sent to the host, parsed.
std::vector<TiXmlDocument> EventDocuments(const tessera::testing::FakeHost& host) {
  std::vector<TiXmlDocument> out;
  for (const auto& message : host.OfClass(tessera::host::kClassEvent)) {
    out.emplace_back();
    out.back().Parse(message.data.c_str());
  }
  return out;
}

// The "Trigger"/"Input" element of a device event document, when it has one.
const TiXmlElement* TriggerInput(const TiXmlDocument& document) {
  // The element returned points into the document, so the vector from EventDocuments has to stay
  // alive while it is read.
  const TiXmlElement* device = document.RootElement() != nullptr
                                   ? document.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device")
                                   : nullptr;
  const TiXmlElement* trigger = device != nullptr ? device->FirstChildElement("Trigger") : nullptr;
  return trigger != nullptr ? trigger->FirstChildElement("Input") : nullptr;
}

// Tests feed the scripted session answers or call the device's event entry points, then read the
// host, the contexts or the device. Member order matters: the device gets pointers to instance and
// contexts, so it is declared after them and destroyed before them.
class EventSourceTest : public ::testing::Test {
 protected:
  // The options are pasted into the ipAddress attribute right behind the address, so
  // "#events=pull" becomes part of its value. Calling Make again replaces the device, and session
  // then points to the new device's session.
  void Make(const std::string& options = "") {
    device = std::make_unique<TesseraDevice>(1, nullptr, &instance);
    // Both factories go in before the XML is applied, because applying it already creates the
    // session that the lines after it use.
    device->SetContextFactory(&contexts);
    device->SetSessionFactory([this](const onvif::SoapSessionSetup&) {
      auto made = std::make_unique<ScriptedSession>();
      // The device owns the session; the fixture keeps a bare pointer to script it, valid as long
      // as the device keeps that session.
      session = made.get();
      return made;
    });
    device->ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10" + options + "\"/>"), true);
    // Start-up requests and log lines are dropped, so the next request a test queues is the one
    // its Answer meets, and the host holds just what the test causes.
    session->pending.clear();
    host.Clear();
  }
  void AnswerEventProperties(const std::string& answer) {
    session->QueueBack(device->MakeRequest(K::TeveGetEventProperties));
    session->Answer(answer);
  }
  std::vector<std::string> Lines() const { return host.LogLines(); }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::TestInstance instance;
  RecordingContextFactory contexts;
  Media2Profiles profiles;
  std::unique_ptr<TesseraDevice> device;
  ScriptedSession* session = nullptr;
};

// Each row gives the stored start type, what is usable or wanted, and the type it must settle on.
// Metadata wins when it is both wanted and available, even with usable event properties; otherwise
// usable properties give pull-point; with neither the result is kNone. kUnset and kAll both count
// as still open.
TEST_F(EventSourceTest, EventSourceIsChosenOnceAndLogged) {
  const std::string pull = "192.0.2.10: Using pull-point for event source, config source ";
  const std::string stream = "192.0.2.10: Using streaming metadata for event source, config source ";
  const std::string none = "192.0.2.10: Unable to resolve event type, NO MOTION EVENTS POSSIBLE";
  const struct {
    const char* name;
    const char* options;
    EventType start;
    bool propertiesUsable;
    bool metadataWanted;
    bool metadataAvailable;
    EventType settled;
    std::string line;
  } cases[] = {
      {"pull point", "", EventType::kUnset, true, false, false, EventType::kPull, pull + "Camera"},
      {"metadata", "", EventType::kUnset, true, true, true, EventType::kMetadata, stream + "Camera"},
      {"metadata not wanted", "", EventType::kAll, true, false, true, EventType::kPull, pull + "Camera"},
      {"wanted, not available", "", EventType::kAll, false, true, false, EventType::kNone, none},
      {"nothing usable", "", EventType::kUnset, false, false, false, EventType::kNone, none},
      {"still open from the camera", "", EventType::kAll, false, true, true, EventType::kMetadata, stream + "Camera"},
      // The option decides the type whatever is stored; the line names it as the source.
      {"option", "#events=pull", EventType::kUnset, false, false, false, EventType::kPull, pull + "ParamOverride"},
  };
  for (const auto& c : cases) {
    Make(c.options);
    if (c.propertiesUsable) AnswerEventProperties(kUsableEventProperties);
    ASSERT_EQ(device->EventPropertiesOk(), c.propertiesUsable) << c.name;
    device->Config().SetMotionEventType(c.start);
    if (c.metadataWanted) device->MarkEventSource(true);
    host.Clear();

    device->ResolveEventSource(c.metadataAvailable);
    EXPECT_EQ(device->Config().GetMotionEventType().value, c.settled) << c.name;
    EXPECT_EQ(device->Config().GetInputEventType(), c.settled) << c.name;
    EXPECT_EQ(Lines(), std::vector<std::string>{c.line}) << c.name;
  }
}

// kNone is a settled answer, not an open one: the second call has usable properties and metadata
// both wanted and available, which from kUnset would give kMetadata, yet the type stays and
// nothing is logged.
TEST_F(EventSourceTest, UnresolvedSourceIsNotTriedAgain) {
  Make();
  device->ResolveEventSource(false);
  ASSERT_EQ(device->Config().GetMotionEventType().value, EventType::kNone);
  AnswerEventProperties(kUsableEventProperties);
  device->MarkEventSource(true);
  host.Clear();
  device->ResolveEventSource(true);
  EXPECT_EQ(device->Config().GetMotionEventType().value, EventType::kNone);
  EXPECT_TRUE(Lines().empty());
}

// A device with one input gets the motion whatever the token says. With two, the token has to
// equal an input's source token or its configuration token; an empty or unknown one reaches no
// input.
TEST_F(EventSourceTest, MotionReachesTheInputsItNames) {
  const struct {
    const char* name;
    std::vector<std::string> sources;
    std::string token;
    std::vector<std::size_t> reached;  // inputs whose context saw the event
  } cases[] = {
      {"one input, no token", {"A"}, "", {0}},
      {"one input, other token", {"A"}, "B", {0}},
      {"two inputs, no token", {"A", "B"}, "", {}},
      {"two inputs, source token", {"A", "B"}, "B", {1}},
      {"two inputs, configuration token", {"A", "B"}, "vsc-A", {0}},
      {"two inputs, unknown token", {"A", "B"}, "C", {}},
  };
  for (const auto& c : cases) {
    Make();
    contexts.created.clear();
    ResCode rc;
    device->ConfigureInputsFromMedia2Profiles(rc, profiles.ForSources(c.sources));
    ASSERT_EQ(device->InputCount(), static_cast<int>(c.sources.size())) << c.name;
    device->OnMotionEvent(true, c.token);
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      const auto* context = device->Input(static_cast<int>(i))->FindContext(0);
      ASSERT_NE(context, nullptr) << c.name;
      const auto& seen = static_cast<const tessera::testing::RecordingContext*>(context)->motion;
      const bool reached = std::find(c.reached.begin(), c.reached.end(), i) != c.reached.end();
      // Comparing the full list also catches an event delivered twice. For token "vsc-A" input 0
      // must hold {true} and input 1 must be empty.
      EXPECT_EQ(seen, reached ? std::vector<bool>{true} : std::vector<bool>{}) << c.name << " input " << i;
    }
  }
}

// The device-IO capabilities with two digital inputs, and whether the camera knows their idle states.
std::string IoCapabilities(bool digitalInputOptions) {
  return Envelope(
      "<tmd:GetServiceCapabilitiesResponse><tmd:Capabilities VideoSources=\"1\" AudioSources=\"0\" "
      "AudioOutputs=\"0\" RelayOutputs=\"0\" DigitalInputs=\"2\" DigitalInputOptions=\"" +
      std::string(digitalInputOptions ? "true" : "false") + "\"/></tmd:GetServiceCapabilitiesResponse>");
}

// Levels 1 and 2 are stored, while the other values tried (0, 7 and -3) become 0. With options and
// a normally closed input the two are swapped in the stored value: level 2 is stored as 1, level 1
// as 2. The alarm follows the level as it came in, so it is on in the rows with level 2 whatever
// was stored.
TEST_F(EventSourceTest, DigitalInputLevelsAreReadAgainstTheIdleState) {
  const struct {
    bool options;
    int normallyClosed;
    int level;
    int stored;
    bool alarm;
  } cases[] = {
      // The camera knows the idle state: a normally closed input reads inverted.
      {true, 1, 2, 1, true},
      {true, 1, 1, 2, false},
      {true, 1, 0, 0, false},
      {true, 1, 7, 0, false},
      {true, 0, 2, 2, true},
      {true, 0, 1, 1, false},
      // Otherwise the level alone decides, whatever the idle state.
      {false, 1, 2, 2, true},
      {false, 1, 1, 1, false},
      {false, 0, 2, 2, true},
      {false, 0, -3, 0, false},
  };
  for (const auto& c : cases) {
    Make();
    session->QueueBack(device->MakeRequest(K::TmdGetServiceCapabilities));
    // This answer gives the device its two inputs, so it precedes both the settings for input 1
    // and the event.
    session->Answer(IoCapabilities(c.options));
    ASSERT_EQ(device->DigitalInputs().size(), 2u);
    device->ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger Inputs=\"2\">"
                                        "<Input Number=\"1\" Name=\"Door\" NormallyClosed=\"" +
                                        std::to_string(c.normallyClosed) + "\"/></Trigger></Device>"),
                           false);
    host.Clear();
    device->OnDigitalInput(1, c.level);
    const std::string row = std::to_string(c.options) + " " + std::to_string(c.normallyClosed) + " " +
                            std::to_string(c.level);
    EXPECT_EQ(device->DigitalInputs()[1].currentLevel, c.stored) << row;
    const auto documents = EventDocuments(host);
    ASSERT_EQ(documents.size(), 1u) << row;
    const TiXmlElement* input = TriggerInput(documents[0]);
    ASSERT_NE(input, nullptr) << row;
    EXPECT_STREQ(input->Attribute("Number"), "1") << row;
    EXPECT_STREQ(input->Attribute("Alarm"), c.alarm ? "1" : "0") << row;
  }

  // Indexes the device has no input for are ignored.
  host.Clear();
  // Two inputs make 0 and 1 the valid indexes: -1 lies below them and 2 is the first past the end.
  // Level 2 is used because on a valid input it raises an alarm.
  for (int index : {-1, 2, 3}) device->OnDigitalInput(index, 2);
  EXPECT_TRUE(EventDocuments(host).empty());
}

// While an event time is set, events carry it; after ClearEventTime they fall back to the clock.
// The two times differ in seconds and milliseconds, so the source of each stamp is plain.
TEST_F(EventSourceTest, EventsCarryTheMetadataElementsTimeWhileOneIsHandedOver) {
  Make();
  session->QueueBack(device->MakeRequest(K::TmdGetServiceCapabilities));
  session->Answer(IoCapabilities(false));
  clock.SetWallMs(1'800'000'123'456);
  host.Clear();

  // Seconds and microseconds: 987'654 microseconds become "987" milliseconds, cut off rather than
  // rounded to 988.
  device->SetEventTime(1'700'000'000, 987'654);
  device->OnDigitalInput(0, 2);
  device->ClearEventTime();
  device->OnDigitalInput(0, 1);

  const auto documents = EventDocuments(host);
  ASSERT_EQ(documents.size(), 2u);
  const TiXmlElement* during = TriggerInput(documents[0]);
  const TiXmlElement* after = TriggerInput(documents[1]);
  ASSERT_NE(during, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(during->Attribute("Time"), "1700000000");
  EXPECT_STREQ(during->Attribute("Milliseconds"), "987");
  // The clock's 1'800'000'123'456 ms give 1800000123 seconds; the remaining 456 ms are not passed
  // on, and Milliseconds is "0".
  EXPECT_STREQ(after->Attribute("Time"), "1800000123");
  EXPECT_STREQ(after->Attribute("Milliseconds"), "0");
}

// Unlike motion, an analytics event is not dropped when its token is unknown or empty: "C" and ""
// go to input 0, while "B" finds input 1.
TEST_F(EventSourceTest, AnalyticsEventGoesToTheInputOfItsSource) {
  const struct {
    std::string token;
    const char* input;
  } cases[] = {{"B", "1"}, {"A", "0"}, {"C", "0"}, {"", "0"}};
  for (const auto& c : cases) {
    Make();
    ResCode rc;
    device->ConfigureInputsFromMedia2Profiles(rc, profiles.ForSources({"A", "B"}));
    host.Clear();
    device->OnAnalyticsEvent(7, true, c.token, {});
    const auto documents = EventDocuments(host);
    ASSERT_EQ(documents.size(), 1u) << c.token;
    const TiXmlElement* analytics = documents[0].RootElement()->FirstChildElement("Analytics");
    ASSERT_NE(analytics, nullptr) << c.token;
    const TiXmlElement* input = analytics->FirstChildElement("Device")->FirstChildElement("Input");
    ASSERT_NE(input, nullptr) << c.token;
    EXPECT_STREQ(input->Attribute("Number"), c.input) << c.token;
  }

  // Object metadata goes out on the instance's document as the analytics metadata event.
  Make();
  ResCode rc;
  device->ConfigureInputsFromMedia2Profiles(rc, profiles.ForSources({"A", "B"}));
  host.Clear();
  ipcam::MetadataGroups groups{{ipcam::SMetadataKeyValue("Object.Classification", std::string("Human"))}};
  device->OnAnalyticsEvent(7, true, "B", groups);
  ASSERT_EQ(host.OfClass(tessera::host::kClassAnalyticsMetadata).size(), 1u);
  EXPECT_NE(host.OfClass(tessera::host::kClassAnalyticsMetadata)[0].data.find("Human"), std::string::npos);
}

// Records the topic sets handed over, by the names of their elements, while they are still alive.
class RecordingParser : public IEventParser {
 public:
  // The names are copied into strings because the topics belong to the answer being handled, while
  // the test looks at them after it.
  void ParseEventProperties(tessera::settings::CameraConfig&, const std::vector<soap_dom_element>& topics) override {
    std::vector<std::string> names;
    for (const auto& topic : topics) names.push_back(topic.name != nullptr ? topic.name : "");
    handed.push_back(names);
  }
  void BuildAnalyticsDescription(tessera::settings::CameraConfig&) override {}
  void HandleNotificationMessages(const tessera::settings::CameraConfig&,
                                  const std::vector<wsnt__NotificationMessageHolderType*>&, IMessageAction&) override {}
  void ProcessMetadataFrame(tessera::settings::CameraConfig&, const std::string& element, IMessageAction&,
                            const std::string&, bool) override {
    elements.push_back(element);
  }

  std::vector<std::vector<std::string>> handed;
  std::vector<std::string> elements;
};

// The parser is called once for a usable answer and not at all for a fault or an answer without a
// topic set. An empty outer list means no call; a call with an empty topic set would show as one
// empty inner list, so the two cannot be mistaken for each other.
TEST_F(EventSourceTest, EventPropertiesHandTheTopicSetToTheParser) {
  const struct {
    const char* name;
    std::string answer;
    uint32_t status;
    std::vector<std::vector<std::string>> handed;
  } cases[] = {
      {"usable", kUsableEventProperties, 200, {{"tns1:VideoSource"}}},
      {"without a topic set", Envelope("<tev:GetEventPropertiesResponse/>"), 200, {}},
      {"fault", tessera::testing::Fault("ActionNotSupported"), 500, {}},
  };
  for (const auto& c : cases) {
    Make();
    RecordingParser parser;
    device->SetEventParser(&parser);
    session->QueueBack(device->MakeRequest(K::TeveGetEventProperties));
    const ResCode rc = session->Answer(c.answer, c.status);
    EXPECT_EQ(parser.handed, c.handed) << c.name;
    // Even the fault with status 500 counts as success, so a camera without event support is not
    // treated as failing.
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.name;
    // The parser ends with this round of the loop while the device lasts until the next Make, so
    // the device has to let go of it here.
    device->SetEventParser(nullptr);
  }
}

}  // namespace
