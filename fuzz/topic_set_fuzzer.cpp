// A TopicSet's children, then pulled messages: the first line is the TopicSet's content, every further
// line a message as "topic<TAB>tt:Message content". Nothing crashes, the kept descriptions stay within
// their bounds and name their own paths, the rule ids are unique with at most seven topic rules, and every
// event the messages raise names a rule of the list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "events/onvif_message_desc_parser.h"
#include "settings/camera_config.h"
#include "soapH.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kNamespaces =
    " xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

// Reads the text as one DOM tree. The element is allocated in the context, so it lives until
// soap_destroy and soap_end; the parse result is not checked, so malformed text yields whatever
// was read up to the error.
soap_dom_element* Parse(soap* context, const std::string& text) {
  std::istringstream in(text);
  context->is = &in;
  auto* element = soap_new_xsd__anyType(context);
  soap_read_xsd__anyType(context, element);
  // The stream is a local, so the context must not keep a pointer to it after the return.
  context->is = nullptr;
  return element;
}

class Sink : public IMessageAction {
 public:
  explicit Sink(const tessera::events::OnvifMessageDescParser& parser) : parser(parser) {}
  void OnMotionEvent(bool, const std::string&) override {}
  void OnDigitalInput(int, int) override {}
  // Looks the rule up in the parser's list as it stands during the event, so the rules have to be
  // built before messages are handled.
  void OnAnalyticsEvent(uint32_t rule, bool, const std::string&, const ipcam::MetadataGroups& metadata) override {
    bool known = false;
    for (const auto& r : parser.Rules()) known = known || r.id == rule;
    Check(known);
    Check(metadata.size() <= 1);
  }

 private:
  // A reference, not a copy: the parser must outlive the sink.
  const tessera::events::OnvifMessageDescParser& parser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= input.size();) {
    // With no newline left, find gives npos and min turns it into the input's end. Empty input
    // still yields one empty line, so lines[0] exists; "a\n" yields "a" and "".
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  tessera::settings::CameraConfig config([](tessera::host::LogLevel, const char*) {});
  // The adjacent raw literals join into one JSON document, which gives the parser a RuleEngine
  // topic with its on and off values to match.
  config.LoadConfigText(
      "Cam", "One",
      R"({"owner": "c", "c": {"items": [{"manufacturer": "Cam", "options": {"assume-analytics-are-configured": true},)"
      R"( "analytics": {"topic": [{"name": "RuleEngine", "data": {"name": "On", "on": "true", "off": "false"}}]}}]}})");
  config.SetMotionEventType(tessera::settings::EventType::kPull);
  config.SetInputEventType(tessera::settings::EventType::kPull);
  config.SetAnalyticsCapabilities({tessera::settings::kMediaKindMedia});
  tessera::events::OnvifMessageDescParser parser([](tessera::host::LogLevel, const std::string&) {});
  soap* context = soap_new1(SOAP_C_UTFSTRING);
  std::vector<soap_dom_element> topics;
  // The wrapper declares wstop, tns1 and tt, so the fuzzed content can use these prefixes without
  // declaring them.
  const soap_dom_element* set =
      Parse(context, "<wstop:TopicSet" + std::string(kNamespaces) + ">" + std::string(lines[0]) + "</wstop:TopicSet>");
  // Siblings are linked through next; an empty TopicSet has no elts and leaves the list empty.
  for (const soap_dom_element* child = set->elts; child != nullptr; child = child->next) topics.push_back(*child);
  parser.ParseEventProperties(config, topics);
  parser.BuildAnalyticsDescription(config);

  Check(parser.Descriptions().size() <= tessera::events::kMaxDescriptions);
  for (const auto& [topic, description] : parser.Descriptions()) {
    Check(topic == description.topic);
    Check(description.pathParts.size() <= tessera::events::kMaxTopicDepth);
  }
  std::set<uint32_t> ids;
  int topicRules = 0;
  for (const auto& rule : parser.Rules()) {
    // insert reports false for an id already in the set, which is how a duplicate shows.
    Check(ids.insert(rule.id).second);
    // Id 0 is left out of the count, so the list may hold eight rules: seven topic rules and the
    // one with id 0.
    if (rule.id != 0) ++topicRules;
  }
  Check(topicRules <= 7);

  Sink sink(parser);
  std::vector<wsnt__NotificationMessageHolderType*> messages;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t tab = lines[i].find('\t');
    auto* holder = soap_new_wsnt__NotificationMessageHolderType(context);
    holder->Topic = soap_new_wsnt__TopicExpressionType(context);
    holder->Topic->__item = std::string(lines[i].substr(0, tab));
    // Without a tab the whole line is the topic, and the message keeps its empty DOM element.
    if (tab != std::string_view::npos) {
      holder->Message.__any = *Parse(context, "<tt:Message" + std::string(kNamespaces) + ">" +
                                                  std::string(lines[i].substr(tab + 1)) + "</tt:Message>");
    }
    messages.push_back(holder);
  }
  // A null holder ends the list, so the handler meets one in every run.
  messages.push_back(nullptr);
  parser.HandleNotificationMessages(config, messages, sink);
  // Managed objects go first, then the context's other data, then the context; the holders in
  // messages dangle from here on.
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
  return 0;
}
