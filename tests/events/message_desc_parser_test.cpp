// The event parser: the camera's topic set read into descriptions and topic lists, the analytic rules
// built on them, and the dispatch of pulled messages to the device's events.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "events/onvif_message_desc_parser.h"
#include "settings/camera_config.h"
#include "soapH.h"

namespace {

using tessera::events::OnvifMessageDescParser;
using tessera::settings::CameraConfig;
using tessera::settings::EventType;

// Each XML fragment is parsed as a document of its own, so its root has to declare the prefixes
// used inside it. TopicSet and Message both paste this text into their start tag.
constexpr const char* kNamespaces =
    "xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

// DOM trees parsed on a context of their own, alive as long as this object.
class Dom {
 public:
  // The flag makes gSOAP keep character strings as UTF-8.
  Dom() : context_(soap_new1(SOAP_C_UTFSTRING)) {}
  // The order is gSOAP's own: first the C++ objects the context manages, then its remaining data,
  // then the context itself. Elements and messages handed out by this class die here.
  ~Dom() {
    soap_destroy(context_);
    soap_end(context_);
    soap_free(context_);
  }
  // The result belongs to the context and must not be deleted. Text that does not parse gives a
  // null pointer.
  soap_dom_element* Parse(const std::string& text) {
    std::istringstream in(text);
    context_->is = &in;
    auto* element = soap_new_xsd__anyType(context_);
    const int result = soap_read_xsd__anyType(context_, element);
    // The stream is a local, so the context must not keep its address once this function returns.
    context_->is = nullptr;
    return result == SOAP_OK ? element : nullptr;
  }
  // The children of a TopicSet with these contents.
  std::vector<soap_dom_element> TopicSet(const std::string& content) {
    // Stays empty both when the text does not parse and when the set has no children. A caller
    // cannot tell the two apart.
    std::vector<soap_dom_element> out;
    const soap_dom_element* set =
        Parse(std::string("<wstop:TopicSet ") + kNamespaces + ">" + content + "</wstop:TopicSet>");
    if (set == nullptr) return out;
    for (const soap_dom_element* child = set->elts; child != nullptr; child = child->next) out.push_back(*child);
    return out;
  }
  // A pulled message on the topic with the Source and Data items.
  wsnt__NotificationMessageHolderType* Message(const std::string& topic, const std::string& items) {
    // Holder and topic are allocated on the context, so tests may collect thousands of these
    // pointers without freeing them.
    auto* holder = soap_new_wsnt__NotificationMessageHolderType(context_);
    holder->Topic = soap_new_wsnt__TopicExpressionType(context_);
    holder->Topic->__item = topic;
    const soap_dom_element* message = Parse(std::string("<tt:Message ") + kNamespaces + ">" + items + "</tt:Message>");
    // If the items do not parse, the holder keeps an empty message and the test goes on with it.
    if (message != nullptr) holder->Message.__any = *message;
    return holder;
  }

 private:
  soap* context_;
};

// The camera's announcement of a topic: it names the items and their types but holds no values.
std::string Described(const std::string& sources, const std::string& data) {
  return "<tt:MessageDescription IsProperty=\"true\"><tt:Source>" + sources + "</tt:Source><tt:Data>" + data +
         "</tt:Data></tt:MessageDescription>";
}
std::string Item(const std::string& name, const std::string& type) {
  return "<tt:SimpleItemDescription Name=\"" + name + "\" Type=\"" + type + "\"/>";
}
// An item as it stands in a pulled message, with a value and no type. It is the counterpart of the
// description built by Item.
std::string Value(const std::string& name, const std::string& value) {
  return "<tt:SimpleItem Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

// The parser turns these nested elements into the path RuleEngine/CellMotionDetector/Motion/, with
// prefixes dropped and a slash at the end.
const std::string kCellMotion =
    "<tns1:RuleEngine><tns1:CellMotionDetector><tns1:Motion>" +
    Described(Item("VideoSourceConfigurationToken", "tt:ReferenceToken"), Item("IsMotion", "xs:boolean")) +
    "</tns1:Motion></tns1:CellMotionDetector></tns1:RuleEngine>";
const std::string kDigitalInput =
    "<tns1:Device><tns1:Trigger><tns1:DigitalInput>" +
    Described(Item("InputToken", "tt:ReferenceToken"), Item("LogicalState", "xs:boolean")) +
    "</tns1:DigitalInput></tns1:Trigger></tns1:Device>";

// One shape for the three kinds of event, so that their order can be checked in a single list. The
// id is the rule's id or the input's index and stays 0 for motion.
struct Raised {
  std::string what;
  uint32_t id = 0;
  bool active = false;
  std::string source;
  ipcam::MetadataGroups metadata;
};

class RecordingSink : public IMessageAction {
 public:
  void OnMotionEvent(bool active, const std::string& source) override {
    raised.push_back({"motion", 0, active, source, {}});
  }
  // Level 2 counts as active. The number is also kept as text in the source field, so a test can
  // check the exact level.
  void OnDigitalInput(int index, int level) override {
    raised.push_back({"input", static_cast<uint32_t>(index), level == 2, std::to_string(level), {}});
  }
  void OnAnalyticsEvent(uint32_t rule, bool alarm, const std::string& source, const ipcam::MetadataGroups& m) override {
    raised.push_back({"rule", rule, alarm, source, m});
  }
  // Reduces the record to the order of event kinds, for tests that do not care about the details.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const auto& r : raised) out.push_back(r.what);
    return out;
  }
  std::vector<Raised> raised;
};

class EventParserTest : public ::testing::Test {
 protected:
  // The camera's JSON entry: analytics topics and options.
  void UseJson(const std::string& entry) {
    // The entry is pasted in after the manufacturer, so it must be one or more JSON members
    // without outer braces. A failed ASSERT leaves only this helper and not the calling test,
    // which then continues with the configuration as it was.
    ASSERT_TRUE(config.LoadConfigText(
        "Cam", "One", R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Cam", )" + entry + "}]}}"));
  }
  // Feeds the parser what the SOAP layer would give it. The parser fills its own descriptions and
  // rules and also writes the topic lists into the configuration.
  void Parse(const std::string& topics) { parser.ParseEventProperties(config, dom.TopicSet(topics)); }
  // Delivers a single message. The configuration decides whether it passes, so the event types
  // have to be set before this call.
  void Pull(const std::string& topic, const std::string& items) {
    parser.HandleNotificationMessages(config, {dom.Message(topic, items)}, sink);
  }

  std::vector<std::pair<int, std::string>> logged;
  // Log output of the configuration is dropped, so the log list holds only the parser's lines.
  CameraConfig config{[](tessera::host::LogLevel, const char*) {}};
  OnvifMessageDescParser parser{
      [this](tessera::host::LogLevel level, const std::string& text) { logged.emplace_back(level, text); }};
  Dom dom;
  RecordingSink sink;
};

TEST_F(EventParserTest, DigitalInputTopicGivesAnInputTopicWithItsReferenceSource) {
  Parse(kDigitalInput);
  ASSERT_EQ(parser.Descriptions().count("Device/Trigger/DigitalInput/"), 1u);
  const auto& topics = config.CameraInputTriggerTopics();
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0].name, "Device/Trigger/DigitalInput/");
  ASSERT_EQ(topics[0].sources.size(), 1u);
  EXPECT_EQ(topics[0].sources[0].name, "InputToken");
  EXPECT_EQ(topics[0].sources[0].value, "");
  EXPECT_EQ(topics[0].sources[0].type, "tt:ReferenceToken");
  EXPECT_EQ(topics[0].dataName, "LogicalState");
  // The two values follow from the type of the data item: for xs:boolean, open is "false" and
  // closed is "true".
  EXPECT_EQ(topics[0].openValue, "false");
  EXPECT_EQ(topics[0].closeValue, "true");
}

TEST_F(EventParserTest, TopicWalkKeepsItsPathAcrossEmptyTopicsAndStartsAfreshPerChild) {
  // Silent and Empty have no description, MotionAlarm has two, Direct sits at the top level and
  // NoData describes a source but no data. A path that was not cut back after an empty topic would
  // show up as "VideoSource/Empty/MotionAlarm/", and one carried over between children would put
  // VideoSource in front of RuleEngine.
  Parse("<tns1:VideoSource><tns1:Empty/><tns1:MotionAlarm>" +
        Described(Item("Source", "tt:ReferenceToken"), Item("State", "xs:int")) +
        Described("", Item("Later", "xs:boolean")) +
        "</tns1:MotionAlarm><tns1:Silent/></tns1:VideoSource>"
        "<tns1:RuleEngine><tns1:MotionRegionDetector><tns1:Motion>" +
        Described("", Item("State", "tt:integer")) +
        "</tns1:Motion></tns1:MotionRegionDetector></tns1:RuleEngine>"
        "<tns1:Direct>" +
        Described("", Item("On", "xs:boolean")) +
        "</tns1:Direct>"
        "<tns1:NoData>" +
        Described(Item("Source", "tt:ReferenceToken"), "").substr(0, 0) +
        "<tt:MessageDescription><tt:Source/></tt:MessageDescription></tns1:NoData>");
  // The descriptions are iterated in key order, which gives the sorted list below whatever order
  // the camera used. NoData is absent because it describes no data item.
  std::vector<std::string> topics;
  for (const auto& [topic, description] : parser.Descriptions()) topics.push_back(topic);
  EXPECT_EQ(topics, (std::vector<std::string>{"Direct/", "RuleEngine/MotionRegionDetector/Motion/",
                                              "VideoSource/MotionAlarm/"}));
  const auto& motion = config.CameraMotionTopics();
  ASSERT_EQ(motion.size(), 2u);
  // Map order: the region detector first. tt:integer gives 1 and 0; xs:int names neither.
  EXPECT_EQ(motion[0].onValue, "1");
  EXPECT_EQ(motion[0].offValue, "0");
  EXPECT_EQ(motion[1].dataName, "State") << "the first description of a topic stays";
  // With no on value known for the type, the field stays empty instead of being guessed.
  EXPECT_EQ(motion[1].onValue, "");
  EXPECT_EQ(motion[1].sourceNames, std::vector<std::string>{"Source"});
  // Direct is neither a motion nor an input topic, but the parser still recognises it.
  EXPECT_TRUE(parser.MatchesOtherTopic("Direct/"));
}

TEST_F(EventParserTest, DeepTopicSetIsBoundedWithOneLine) {
  std::string open, close;
  // Deep enough to pass the parser's own limit, yet still within what the SOAP layer accepts.
  for (int i = 0; i < 5000; ++i) {
    open += "<tns1:L>";
    close += "</tns1:L>";
  }
  Parse(kCellMotion + open + Described("", Item("X", "xs:boolean")) + close);
  // The shallow motion topic in front of the deep branch is kept, so the limit cuts off a branch
  // and not the whole set.
  EXPECT_EQ(parser.Descriptions().size(), 1u) << "the deep description is out of reach";
  int lines = 0;
  // Only lines of this one level are counted. The walk reports the cut-off once, not once for each
  // of the levels it skips.
  for (const auto& [level, text] : logged) lines += level == tessera::host::kLog50 ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

TEST_F(EventParserTest, TopicSetDeeperThanTheSoapParserTakesIsRefusedWhole) {
  std::string open, close;
  for (int i = 0; i < 100000; ++i) {
    open += "<tns1:L>";
    close += "</tns1:L>";
  }
  // At this depth the SOAP layer gives up on the whole text, so even the valid motion topic in
  // front is lost. This differs from the 5000 levels above, where only the deep branch is dropped.
  const auto topics = dom.TopicSet(kCellMotion + open + close);
  EXPECT_TRUE(topics.empty()) << "the answer does not parse";
  Parse(kCellMotion + open + close);
  EXPECT_TRUE(parser.Descriptions().empty());
}

TEST_F(EventParserTest, ManyDescriptionsAreBounded) {
  std::string topics;
  for (int i = 0; i < 2000; ++i)
    topics += "<tns1:T" + std::to_string(i) + ">" + Described("", Item("X", "xs:boolean")) + "</tns1:T" +
              std::to_string(i) + ">";
  Parse(topics);
  // What exceeds the limit is dropped and the parse still succeeds, so a camera cannot make the
  // map grow without end.
  EXPECT_EQ(parser.Descriptions().size(), tessera::events::kMaxDescriptions);
}

TEST_F(EventParserTest, AnalyticRulesTakeTheSmallestFreeIdsInTopicOrder) {
  std::string json = R"("analytics": {"topic": [)";
  std::string topics = "<tns1:RuleEngine>";
  // Nine topics, A to I, compete for seven ids.
  for (char c = 'A'; c <= 'I'; ++c) {
    if (c != 'A') json += ",";
    json +=
        std::string(R"({"name": "RuleEngine/)") + c + R"(/", "data": {"name": "On", "on": "true", "off": "false"}})";
    topics += std::string("<tns1:") + c + ">" +
              Described(Item("Source", "tt:ReferenceToken"), Item("On", "xs:boolean")) + "</tns1:" + c + ">";
  }
  UseJson(json + "]}");
  Parse(topics + "</tns1:RuleEngine>");
  std::vector<std::pair<uint32_t, std::string>> rules;
  for (const auto& rule : parser.Rules()) rules.emplace_back(rule.id, rule.name);
  // A to G take the ids 1 to 7 in topic order. H finds none free, and its description keeps -1,
  // the mark for a topic without a rule.
  ASSERT_EQ(rules.size(), 7u) << "no rule 0 before the analytics capabilities";
  EXPECT_EQ(rules.front(), (std::pair<uint32_t, std::string>{1, "RuleEngine/A/"}));
  EXPECT_EQ(rules.back(), (std::pair<uint32_t, std::string>{7, "RuleEngine/G/"}));
  EXPECT_EQ(parser.Descriptions().at("RuleEngine/H/").ruleId, -1);

  config.SetAnalyticsCapabilities({tessera::settings::kMediaKindMedia});
  // Parse has already built the rules once. Calling this again after the capabilities are known
  // must find the existing ones by topic and add only what is missing.
  parser.BuildAnalyticsDescription(config);
  ASSERT_EQ(parser.Rules().size(), 8u) << "a second call adds rule 0 and nothing twice";
  // Rule 0 is appended behind the others, so the list is not sorted by id and has to be searched,
  // not indexed.
  const auto& rule0 = parser.Rules().back();
  EXPECT_EQ(rule0.id, 0u);
  EXPECT_EQ(rule0.name, "AnalyticsMetadata");
  EXPECT_TRUE(rule0.enableEventMeta);
  EXPECT_TRUE(rule0.metadataOnly);
  EXPECT_EQ(rule0.eventMetadata, OnvifMessageDescParser::DefaultAnalyticsKeys());
  ASSERT_EQ(rule0.osd.size(), 1u);
  EXPECT_EQ(rule0.osd[0].backgroundColor, 0x8000u);
  EXPECT_FALSE(parser.Rules().front().enableEventMeta) << "a topic without keys carries no metadata";
}

TEST_F(EventParserTest, RestoredRulesKeepTheirIdsAndAHighOneIsPrunedUnlessCustom) {
  UseJson(
      R"("analytics": {"topic": [{"name": "RuleEngine/FieldDetector/ObjectsInside", "data": {"name": "IsInside", "on": "true", "off": "false"}},)"
      R"({"name": "RuleEngine/Far", "data": {"name": "On", "on": "1", "off": "0"}},)"
      R"({"name": "RuleEngine/Own", "topic-mode": "custom", "data": {"name": "On", "on": "1", "off": "0"}}]})");
  // The rules are put in place before the topics are parsed, as after a restart. The JSON names
  // have no trailing slash while the rule names do, and the two still have to match.
  parser.Rules() = {{3, "RuleEngine/FieldDetector/ObjectsInside/", false, {}, {}, false, {}},
                    {12, "RuleEngine/Far/", false, {}, {}, false, {}},
                    {13, "RuleEngine/Own/", false, {}, {}, false, {}}};
  Parse("<tns1:RuleEngine><tns1:FieldDetector><tns1:ObjectsInside>" + Described("", Item("IsInside", "xs:boolean")) +
        "</tns1:ObjectsInside></tns1:FieldDetector><tns1:Far>" + Described("", Item("On", "xs:int")) +
        "</tns1:Far></tns1:RuleEngine>");
  std::vector<uint32_t> ids;
  for (const auto& rule : parser.Rules()) ids.push_back(rule.id);
  // Rule 12 goes although the camera describes its topic, because its id lies above the range for
  // ordinary rules. Rule 13 stays although the camera does not describe it at all, because its
  // entry is marked custom.
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 13})) << "12 goes, the custom 13 stays";
  EXPECT_EQ(parser.Descriptions().at("RuleEngine/FieldDetector/ObjectsInside/").ruleId, 3);
}

TEST_F(EventParserTest, PulledMessagesRaiseMotionInputAndRuleEventsByTheConfiguredSources) {
  UseJson(
      R"("analytics": {"topic": [{"name": "RuleEngine/FieldDetector/ObjectsInside", "data": {"name": "IsInside", "on": "true", "off": "false"}, )"
      R"("analytics_metadata": [{"IsInside": "text"}]}]})");
  Parse(kCellMotion + kDigitalInput + "<tns1:RuleEngine><tns1:FieldDetector><tns1:ObjectsInside>" +
        Described(Item("VideoSourceConfigurationToken", "tt:ReferenceToken"), Item("IsInside", "xs:boolean")) +
        "</tns1:ObjectsInside></tns1:FieldDetector></tns1:RuleEngine>");
  // The device names the inputs by their tokens once it has read them.
  config.SetInputTriggerSources({"In1", "In0"});
  const std::string source = "<tt:Source>" + Value("VideoSourceConfigurationToken", "vs1") + "</tt:Source>";
  const std::string motion = source + "<tt:Data>" + Value("IsMotion", "true") + "</tt:Data>";
  const std::string inside = source + "<tt:Data>" + Value("IsInside", "true") + "</tt:Data>";
  const std::string input = "<tt:Source>" + Value("InputToken", "In0") + "</tt:Source><tt:Data>" +
                            Value("LogicalState", "true") + "</tt:Data>";
  // Pulled messages are kind 1: the pull point's type, both and all take them; the metadata stream's not.
  const struct {
    EventType type;
    std::vector<std::string> raised;
  } cases[] = {
      {EventType::kPull, {"motion", "rule", "input"}},
      {EventType::kBoth, {"motion", "rule", "input"}},
      {EventType::kAll, {"motion", "rule", "input"}},
      {EventType::kMetadata, {}},
  };
  for (const auto& c : cases) {
    // Motion and input are set to the same type in this loop, so all three events pass together or
    // none does. The cases below set them apart.
    config.SetMotionEventType(c.type);
    config.SetInputEventType(c.type);
    sink.raised.clear();
    Pull("tns1:RuleEngine/CellMotionDetector/Motion", motion);
    Pull("tns1:RuleEngine/FieldDetector/ObjectsInside", inside);
    Pull("tns1:Device/Trigger/DigitalInput", input);
    EXPECT_EQ(sink.Kinds(), c.raised) << static_cast<int>(c.type);
  }
  // Only the input type admits pulled messages now. The rule event is held back by the motion
  // setting, since rules have no setting of their own.
  config.SetMotionEventType(EventType::kMetadata);
  config.SetInputEventType(EventType::kPull);
  sink.raised.clear();
  Pull("tns1:RuleEngine/FieldDetector/ObjectsInside", inside);
  Pull("tns1:Device/Trigger/DigitalInput", input);
  EXPECT_EQ(sink.Kinds(), std::vector<std::string>{"input"}) << "rule events go with the motion source";

  config.SetMotionEventType(EventType::kPull);
  sink.raised.clear();
  Pull("tns1:RuleEngine/CellMotionDetector/Motion", motion);
  Pull("tns1:RuleEngine/FieldDetector/ObjectsInside", inside);
  Pull("tns1:Device/Trigger/DigitalInput", input);
  ASSERT_EQ(sink.raised.size(), 3u);
  EXPECT_TRUE(sink.raised[0].active);
  EXPECT_EQ(sink.raised[0].source, "vs1");
  const Raised& rule = sink.raised[1];
  EXPECT_EQ(rule.id, 1u);
  EXPECT_TRUE(rule.active);
  EXPECT_EQ(rule.source, "vs1");
  // One group with two items: the configured data item first, then the source. The token's long
  // name, VideoSourceConfigurationToken, is shortened to the key VideoSource.
  ASSERT_EQ(rule.metadata.size(), 1u);
  const auto& items = rule.metadata[0];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, "IsInside");
  EXPECT_EQ(std::get<std::string>(items[0].value), "true");
  // The message carried no confidence, and that is kept distinct from a confidence of zero.
  EXPECT_FALSE(items[0].confidence.has_value());
  EXPECT_EQ(items[1].key, "VideoSource");
  EXPECT_EQ(std::get<std::string>(items[1].value), "vs1");
  // In0 is second in the list set above, so its index is 1.
  EXPECT_EQ(sink.raised[2].id, 1u) << "the second token";
  EXPECT_EQ(sink.raised[2].source, "2") << "the second value: true";

  sink.raised.clear();
  // Only the Source part is sent here, without a Data item to take a state from.
  Pull("tns1:RuleEngine/CellMotionDetector/Motion", source);
  EXPECT_TRUE(sink.raised.empty()) << "a message without Data raises nothing";
}

TEST_F(EventParserTest, MotionOnTimeoutPassesOnlyTheStart) {
  UseJson(R"("options": {"motion-on-timeout": 5})");
  Parse(kCellMotion);
  config.SetMotionEventType(EventType::kPull);
  const auto pull = [&](const char* value) {
    Pull("tns1:RuleEngine/CellMotionDetector/Motion", "<tt:Data>" + Value("IsMotion", value) + "</tt:Data>");
  };
  // With the option set, the end reported by the camera is swallowed even as the first message, so
  // a stop never reaches the sink from here.
  pull("false");
  EXPECT_TRUE(sink.raised.empty());
  pull("true");
  ASSERT_EQ(sink.raised.size(), 1u);
  EXPECT_TRUE(sink.raised[0].active);
}

TEST_F(EventParserTest, StatelessAnalyticsTopicPulsesOnAndOff) {
  // The entry has no "data" member, so there is no on or off value to compare a message with.
  UseJson(R"("analytics": {"topic": [{"name": "RuleEngine/Tripwire/Crossed"}]})");
  Parse("<tns1:RuleEngine><tns1:Tripwire><tns1:Crossed>" + Described("", Item("Dir", "xs:string")) +
        "</tns1:Crossed></tns1:Tripwire></tns1:RuleEngine>");
  config.SetMotionEventType(EventType::kPull);
  Pull("tns1:RuleEngine/Tripwire/Crossed", "<tt:Data>" + Value("Dir", "in") + "</tt:Data>");
  // A single message gives both events, on first and then off. Without the second the rule would
  // stay active, as the camera never reports an end for such a topic.
  ASSERT_EQ(sink.raised.size(), 2u);
  EXPECT_TRUE(sink.raised[0].active);
  EXPECT_FALSE(sink.raised[1].active);
  EXPECT_EQ(sink.raised[0].id, 1u);
}

TEST_F(EventParserTest, TenThousandPulledMessagesAreEachDispatched) {
  Parse(kCellMotion);
  config.SetMotionEventType(EventType::kPull);
  std::vector<wsnt__NotificationMessageHolderType*> messages;
  for (int i = 0; i < 10000; ++i) {
    // The values alternate, so message 9999, the last one, carries "false".
    messages.push_back(dom.Message("tns1:RuleEngine/CellMotionDetector/Motion",
                                   "<tt:Data>" + Value("IsMotion", i % 2 == 0 ? "true" : "false") + "</tt:Data>"));
  }
  // All messages go in with one call, which shows that a large batch is neither cut short nor
  // merged.
  parser.HandleNotificationMessages(config, messages, sink);
  EXPECT_EQ(sink.raised.size(), 10000u);
  EXPECT_FALSE(sink.raised.back().active);
}

TEST_F(EventParserTest, EventSourceStillToBeChosenStaysOpenUnlessTheJsonEntryNamesOne) {
  // The rows share one configuration, and JSON loaded for one row stays loaded for the next. The
  // row with an entry therefore has to come last.
  const struct {
    EventType before;
    const char* json;
    EventType after;
  } cases[] = {
      {EventType::kUnset, nullptr, EventType::kUnset},
      {EventType::kAll, nullptr, EventType::kAll},
      {EventType::kPull, nullptr, EventType::kPull},
      {EventType::kAll, R"("options": {"event-type-for-motion-detection": "pull"})", EventType::kPull},
  };
  for (const auto& c : cases) {
    if (c.json != nullptr) UseJson(c.json);
    config.SetMotionEventType(c.before);
    config.SetInputEventType(c.before);
    Parse(kCellMotion);
    EXPECT_EQ(config.GetMotionEventType().value, c.after) << static_cast<int>(c.before);
    // The JSON option speaks of motion only, yet the input type follows it: in the last row both
    // end up as kPull.
    EXPECT_EQ(config.GetInputEventType(), c.after) << static_cast<int>(c.before);
  }
}

TEST(TopicPathParts, EveryPieceLosesItsPrefixAndEmptyPiecesStay) {
  EXPECT_EQ(tessera::events::TopicPathParts("tns1:RuleEngine/CellMotionDetector/Motion"),
            (std::vector<std::string>{"RuleEngine", "CellMotionDetector", "Motion"}));
  // The empty piece is kept, so the pieces after it hold their position in the path.
  EXPECT_EQ(tessera::events::TopicPathParts("tns1:RuleEngine//X"), (std::vector<std::string>{"RuleEngine", "", "X"}));
  // The prefix ends at the last colon of a piece, so "a:b:c" leaves "c".
  EXPECT_EQ(tessera::events::TopicPathParts("a:b:c/d"), (std::vector<std::string>{"c", "d"}));
}

}  // namespace
