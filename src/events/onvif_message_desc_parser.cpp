/*
 * Turns a camera's event properties into a table of message descriptions keyed by topic path,
 * attaches numbered rules to that table, and raises motion, digital-input and rule events from
 * incoming messages. ParseEventProperties fills the table and BuildAnalyticsDescription then gives
 * rule ids to its entries; until a description has an id, its topic raises no rule event. Pulled
 * messages and metadata-track elements are read differently but both end in DispatchTopic, which
 * decides by the configured event types. Objects from the metadata track gather per source token,
 * travel with the events of that source and are dropped at a flush.
 */
#include "events/onvif_message_desc_parser.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "events/metadata_frame.h"
#include "soapH.h"

namespace tessera::events {
namespace {

using settings::EventItem;
using settings::EventType;
using settings::TopicMode;

// These topics and the motion ones below are whole paths in the form JoinedTopic builds, trailing
// "/" included. They are compared for equality, so a longer path that merely starts with one of
// them counts as another topic.
constexpr std::string_view kDigitalInputTopic = "Device/Trigger/DigitalInput/";
constexpr std::string_view kRelayTopic = "Device/Trigger/Relay/";
constexpr std::string_view kMotionTopics[] = {
    "VideoSource/MotionAlarm/",
    "VideoAnalytics/MotionDetection/",
    "RuleEngine/MotionDetection/",
    "RuleEngine/CellMotionDetector/Motion/",
    "RuleEngine/MotionRegionDetector/Motion/",
};
// The range of ids handed out to topics. Id 0 lies outside it because that rule carries the object
// metadata and belongs to no single topic.
constexpr uint32_t kFirstTopicRule = 1;
constexpr uint32_t kLastTopicRule = 7;

// Null means the attribute is missing, while an attribute without text gives "". Callers rely on
// the difference: an empty Value still counts as a Value. The name is compared as written, prefix
// included.
const char* Attribute(const soap_dom_element& element, const char* name) {
  for (const soap_dom_attribute* a = element.atts; a != nullptr; a = a->next) {
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->text != nullptr ? a->text : "";
  }
  return nullptr;
}

// One item per child of a Source, Key or Data element that names itself and gives a Value or a Type.
void ParseSimpleItems(const soap_dom_element& group, std::vector<SimpleItemInfo>& items) {
  for (const soap_dom_element* child = group.elts; child != nullptr; child = child->next) {
    const char* name = Attribute(*child, "Name");
    if (name == nullptr) continue;
    // Value is tried before Type, so an item with both keeps only its value. Incoming messages are
    // matched by the value, descriptions by the type, and the field that was not given stays
    // empty.
    if (const char* value = Attribute(*child, "Value")) {
      items.push_back({name, value, {}});
    } else if (const char* type = Attribute(*child, "Type")) {
      items.push_back({name, {}, type});
    }
  }
}

// Every part is closed by "/", also the last one. That keeps substring searches on whole parts at
// the end: "A/B/" is not found in "A/Bc/".
std::string JoinedTopic(const std::vector<std::string>& parts) {
  std::string topic;
  for (const std::string& part : parts) topic += part + "/";
  return topic;
}

// Only reference-token sources are kept, since those identify the input. With several data items
// the last one names the data, and the values come from the last item whose type contains
// "boolean" or "integer". Another type leaves both values at their defaults.
settings::InputTriggerTopic BuildInputTriggerTopic(const MessageDescriptionInfo& d) {
  settings::InputTriggerTopic topic;
  topic.name = d.topic;
  for (const SimpleItemInfo& source : d.sources) {
    if (source.type == "tt:ReferenceToken") topic.sources.push_back({source.name, {}, source.type});
  }
  for (const SimpleItemInfo& item : d.data) {
    topic.dataName = item.name;
    if (item.type.find("boolean") != std::string::npos) {
      topic.openValue = "false";
      topic.closeValue = "true";
    } else if (item.type.find("integer") != std::string::npos) {
      topic.openValue = "0";
      topic.closeValue = "1";
    }
  }
  return topic;
}

// Reads the items as BuildInputTriggerTopic does, but here "true" or "1" is the on value, and
// sources are kept by name alone.
settings::MotionTopic BuildMotionTopic(const MessageDescriptionInfo& d) {
  settings::MotionTopic topic;
  topic.name = d.topic;
  for (const SimpleItemInfo& source : d.sources) {
    if (source.type == "tt:ReferenceToken") topic.sourceNames.push_back(source.name);
  }
  for (const SimpleItemInfo& item : d.data) {
    topic.dataName = item.name;
    if (item.type.find("boolean") != std::string::npos) {
      topic.onValue = "true";
      topic.offValue = "false";
    } else if (item.type.find("integer") != std::string::npos) {
      topic.onValue = "1";
      topic.offValue = "0";
    }
  }
  return topic;
}

// The list of a pulled message: its Data and Key items as text, and the source it came from.
void BuildMessageMetadata(const std::string& firstSource, const MessageDescriptionInfo& m, ipcam::MetadataGroups& out) {
  // A list that is already there wins; the message's own items only fill an empty result.
  if (!out.empty()) return;
  ipcam::MetadataGroup group;
  for (const SimpleItemInfo& item : m.data) group.emplace_back(item.name, item.value);
  for (const SimpleItemInfo& item : m.keys) group.emplace_back(item.name, item.value);
  group.emplace_back("VideoSource", firstSource);
  out.push_back(std::move(group));
}

// The cast compares enumerators by number, so the values of MessageKind have to stay in step with
// those of EventType. kBoth and kAll accept either kind.
bool Applies(EventType configured, MessageKind kind) {
  return configured == EventType::kBoth || configured == EventType::kAll ||
         static_cast<uint32_t>(configured) == static_cast<uint32_t>(kind);
}

}  // namespace

// The result points into the argument and must not outlive it. It cuts at the first colon, so
// "tns1:Motion" gives "Motion"; a name without a colon comes back whole and null gives an empty
// view.
std::string_view LocalName(const char* qualified) {
  if (qualified == nullptr) return {};
  const std::string_view name(qualified);
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Items are appended, so repeated groups add up and the caller should pass a fresh description.
// The result reports that a Data element was present, even one without usable items.
bool ParseMessageItems(const soap_dom_element& element, MessageDescriptionInfo& description) {
  bool data = false;
  for (const soap_dom_element* child = element.elts; child != nullptr; child = child->next) {
    if (child->name == nullptr) continue;
    const std::string_view name = LocalName(child->name);
    if (name == "Source") {
      ParseSimpleItems(*child, description.sources);
    } else if (name == "Key") {
      ParseSimpleItems(*child, description.keys);
    } else if (name == "Data") {
      ParseSimpleItems(*child, description.data);
      data = true;
    }
  }
  return data;
}

// For example "tns1:VideoSource/MotionAlarm" gives "VideoSource" and "MotionAlarm". Empty pieces
// are kept, so an empty text still yields one empty part and the result is never an empty vector.
std::vector<std::string> TopicPathParts(std::string_view topic) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = topic.find('/', start);
    std::string_view piece =
        topic.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const auto colon = piece.rfind(':');
    if (colon != std::string_view::npos) piece.remove_prefix(colon + 1);
    parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The description knows which source is the reference token and the message knows its value, so
// the two are joined by item name. Only the first reference token of the description counts;
// without a match the result is empty.
std::string GetReferenceTokenSource(const std::vector<SimpleItemInfo>& descriptionSources,
                                    const std::vector<SimpleItemInfo>& messageSources) {
  std::string name;
  for (const SimpleItemInfo& item : descriptionSources) {
    if (item.type == "tt:ReferenceToken") {
      name = item.name;
      break;
    }
  }
  for (const SimpleItemInfo& item : messageSources) {
    if (item.name == name) return item.value;
  }
  return {};
}

// ---- Event properties ----

void OnvifMessageDescParser::ParseEventProperties(settings::CameraConfig& config,
                                                  const std::vector<soap_dom_element>& topics) {
  // Only the table starts afresh. The rules stay and are found again by topic name in
  // BuildAnalyticsDescription, so a topic that already had a rule keeps its id when the properties
  // are read again.
  descriptions.clear();
  bool bounded = false;
  for (const soap_dom_element& top : topics) {
    topicPath.clear();
    WalkTopic(top, bounded);
  }
  topicPath.clear();
  if (bounded) {
    log(host::kLog50, "Event properties nest too deep or describe too many topics; the rest is ignored");
  }

  std::vector<settings::MotionTopic> motion;
  std::vector<settings::InputTriggerTopic> inputs;
  // The map is walked in topic order, so the lists do not depend on the order in which the camera
  // announced its topics. Relay topics are recognised only to keep them out of the other topics.
  for (const auto& [topic, description] : descriptions) {
    if (topic == kDigitalInputTopic) {
      inputs.push_back(BuildInputTriggerTopic(description));
    } else if (topic == kRelayTopic) {
    } else if (std::find(std::begin(kMotionTopics), std::end(kMotionTopics), topic) != std::end(kMotionTopics)) {
      motion.push_back(BuildMotionTopic(description));
    } else {
      AddOtherTopic(topic);
    }
  }
  config.SetMotionTopics(std::move(motion));
  // An event source the device has still to choose (between the pull point and the metadata track, once a
  // stream runs) stays open unless the camera's JSON entry names one: settling it on the pull point here
  // would shut out the metadata track of a camera that offers no pull point.
  const EventType motionBefore = config.GetCameraOptions().motionEventType;
  const EventType inputBefore = config.GetCameraOptions().inputEventType;
  config.MergeCameraConfig();
  const auto& json = config.GetJsonCameraOptions();
  // The motion type alone decides whether both types are restored.
  const bool undecided = motionBefore == EventType::kUnset || motionBefore == EventType::kAll;
  if (undecided && !(json && json->motionEventType != EventType::kUnset)) {
    config.SetMotionEventType(motionBefore);
    config.SetInputEventType(inputBefore);
  }
  config.SetInputTriggerTopics(std::move(inputs));
  // Runs last because it needs the filled table and the merged configuration.
  BuildAnalyticsDescription(config);
}

// Depth first, without recursion: a frame per open element, its path part pushed when it has a name
// and children. A MessageDescription ends the descent where it stands.
void OnvifMessageDescParser::WalkTopic(const soap_dom_element& top, bool& bounded) {
  // An open element on the way down. Elements without a name take a frame but add no path part, so
  // each frame remembers whether it has one to remove.
  struct Frame {
    const soap_dom_element* next;  // the next child to visit
    bool pushed;
  };
  std::vector<Frame> open;
  const auto visit = [&](const soap_dom_element& element) {
    // Tested before the depth limit, so a description directly below the deepest permitted element
    // is still read. For RuleEngine, CellMotionDetector, Motion and then MessageDescription, the
    // path at this point is "RuleEngine/CellMotionDetector/Motion/".
    if (element.name != nullptr && LocalName(element.name) == "MessageDescription") {
      AddDescription(element, bounded);
      return;
    }
    if (element.elts == nullptr) return;
    // With 64 elements open, a further one is skipped together with everything below it, while its
    // siblings and the rest of the tree are still visited.
    if (open.size() >= kMaxTopicDepth) {
      bounded = true;
      return;
    }
    const bool pushed = element.name != nullptr;
    if (pushed) topicPath.emplace_back(LocalName(element.name));
    open.push_back({element.elts, pushed});
  };
  visit(top);
  while (!open.empty()) {
    Frame& frame = open.back();
    if (frame.next == nullptr) {
      if (frame.pushed) topicPath.pop_back();
      open.pop_back();
      continue;
    }
    const soap_dom_element* child = frame.next;
    // Must advance before visit, which may push onto the vector and move its storage; the frame
    // reference cannot be used after that call.
    frame.next = child->next;
    visit(*child);
  }
}

void OnvifMessageDescParser::AddDescription(const soap_dom_element& element, bool& bounded) {
  MessageDescriptionInfo description;
  // A description without a Data element is dropped, as there would be no state to read from its
  // messages.
  if (!ParseMessageItems(element, description)) return;
  description.pathParts = topicPath;
  description.topic = JoinedTopic(topicPath);
  // The first description of a topic wins. Duplicates are sorted out before the limit is checked,
  // so a repeated topic in a full table is not reported as an overflow.
  if (descriptions.count(description.topic) != 0) return;
  if (descriptions.size() >= kMaxDescriptions) {
    bounded = true;
    return;
  }
  log(host::kLogInfo, description.topic);
  descriptions.emplace(description.topic, std::move(description));
}

void OnvifMessageDescParser::AddOtherTopic(const std::string& topic) {
  // The list outlives a single read of the properties, so topics already known from an earlier
  // read are filtered here.
  if (std::find(otherTopics.begin(), otherTopics.end(), topic) != otherTopics.end()) return;
  if (otherTopics.size() >= kMaxOtherTopics) return;
  otherTopics.push_back(topic);
}

// Looks for a known topic anywhere in the text, not only at its start, so "X/A/B/" matches a known
// "A/B/".
bool OnvifMessageDescParser::MatchesOtherTopic(std::string_view text) const {
  return std::any_of(otherTopics.begin(), otherTopics.end(),
                     [&](const std::string& other) { return text.find(other) != std::string_view::npos; });
}

// ---- Analytic rules ----

std::vector<settings::EventMetadataDescriptor> OnvifMessageDescParser::DefaultAnalyticsKeys() {
  using settings::kMetadataColour;
  using settings::kMetadataPolygon;
  using settings::kMetadataText;
  return {
      {"ObjectId", kMetadataText, false},
      {"Object.Bounding Box", kMetadataPolygon, false},
      {"Object.Classification", kMetadataText, true},
      {"Object.Vehicle.Type", kMetadataText, true},
      {"Object.Color", kMetadataColour, true},
      {"Object.Vehicle.Color", kMetadataColour, true},
      {"Object.Person.Upper clothing color", kMetadataColour, true},
      {"Object.Person.Lower clothing color", kMetadataColour, true},
  };
}

// Can run repeatedly on the same table. It settles the topic modes, adds custom topics, makes sure
// of rule 0, gives ids to the remaining topics and finally prunes rules. The order matters: ids
// depend on the modes, and pruning depends on the ids.
void OnvifMessageDescParser::BuildAnalyticsDescription(settings::CameraConfig& config) {
  std::set<uint32_t> free;
  for (uint32_t id = kFirstTopicRule; id <= kLastTopicRule; ++id) free.insert(id);
  // Ids held by existing rules are taken out first, so that no new topic shares one. With rules 1
  // and 3 present, the next topics get 2 and then 4.
  for (const AnalyticRuleInfo& rule : rules) free.erase(rule.id);

  const TopicMode cameraMode = config.GetTopicMode();
  for (const settings::AnalyticsTopic& t : config.ActiveAnalyticsTopics()) {
    const auto found = descriptions.find(t.name);
    if (found != descriptions.end()) {
      // A mode set by an earlier run is kept. Otherwise the topic's own mode goes before the
      // camera's general one.
      if (found->second.topicMode == TopicMode::kNone) {
        found->second.topicMode = t.mode != TopicMode::kNone ? t.mode : cameraMode;
      }
      continue;
    }
    // Only custom topics may enter the table without having been announced by the camera; others
    // are ignored until they are.
    if (t.mode != TopicMode::kCustom || descriptions.size() >= kMaxDescriptions) continue;
    MessageDescriptionInfo custom;
    // The sources get the reference-token type so that GetReferenceTokenSource finds them just as
    // in an announced description.
    for (const std::string& source : t.sourceNames) custom.sources.push_back({source, {}, "tt:ReferenceToken"});
    custom.data = {{"name", t.dataName, {}}, {"on", t.onValue, {}}, {"off", t.offValue, {}}};
    custom.topicMode = TopicMode::kCustom;
    custom.topic = t.name;
    descriptions.emplace(t.name, std::move(custom));
  }

  const auto hasRule0 = std::any_of(rules.begin(), rules.end(), [](const AnalyticRuleInfo& r) { return r.id == 0; });
  if (!hasRule0) {
    auto keys = config.GetAnalyticsTopicMetadata(kAnalyticsMetadataRule);
    // The default keys step in only when none are configured and the capabilities report a media
    // kind. If there are still no keys, no rule 0 is made and FlushAnalyticsMetadata raises
    // nothing.
    if (keys.empty() && config.GetAnalyticsCapabilities().mediaKind != 0) keys = DefaultAnalyticsKeys();
    if (!keys.empty()) {
      rules.push_back({0, kAnalyticsMetadataRule, true, std::move(keys), {AnalyticRuleOsd{}}, true, {}});
    }
  }

  for (auto& [topic, description] : descriptions) {
    const auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const AnalyticRuleInfo& r) { return r.name == topic; });
    // An existing rule with the topic's name keeps its id, whatever the topic's mode or the state
    // of the free ids.
    if (rule != rules.end()) {
      description.ruleId = static_cast<int32_t>(rule->id);
      continue;
    }
    if (description.topicMode == TopicMode::kDisabled || !config.IsAnalyticsTopic(topic)) continue;
    // Unless the configuration assumes that analytics are set up, a topic must also be among those
    // the camera announced.
    if (!config.AssumeAnalyticsConfigured() && !MatchesOtherTopic(topic)) continue;
    // Continues instead of stopping, because a later topic may still match an existing rule. With
    // all seven ids taken, a further new topic keeps ruleId -1 and raises no rule events.
    if (free.empty()) continue;
    const uint32_t id = *free.begin();
    free.erase(free.begin());
    description.ruleId = static_cast<int32_t>(id);
    auto keys = config.GetAnalyticsTopicMetadata(topic);
    // Has to be read before the keys are moved into the rule.
    const bool withKeys = !keys.empty();
    rules.push_back({id, topic, withKeys, std::move(keys), {AnalyticRuleOsd{}}, false, {}});
  }

  // Rules the host restored with an id above the topic rules go, unless their topic is a custom one.
  for (auto it = rules.begin(); it != rules.end();) {
    const auto description = descriptions.find(it->name);
    // The limit is cast to signed so that the -1 of a topic without a rule compares as below it. A
    // rule with id 9 goes if its topic is a plain one and stays if it is custom; rules whose name
    // has no description are left alone.
    if (description != descriptions.end() && description->second.ruleId > static_cast<int32_t>(kLastTopicRule) &&
        description->second.topicMode != TopicMode::kCustom) {
      it = rules.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Messages ----

void OnvifMessageDescParser::HandleNotificationMessages(
    const settings::CameraConfig& config, const std::vector<wsnt__NotificationMessageHolderType*>& messages,
    IMessageAction& sink) {
  for (const wsnt__NotificationMessageHolderType* message : messages) {
    if (message == nullptr || message->Topic == nullptr) continue;
    MessageDescriptionInfo description;
    ParseMessageItems(message->Message.__any, description);
    ipcam::MetadataGroups metadata;
    // Without a source the metadata stays empty, as the list is to name the source the message
    // came from.
    if (!description.sources.empty()) BuildMessageMetadata(description.sources.front().value, description, metadata);
    DispatchTopic(config, message->Topic->__item, description, sink, MessageKind::kPulled, metadata);
  }
}

// ---- Metadata-track elements ----

const ipcam::MetadataGroups& OnvifMessageDescParser::ObjectMetadata(const std::string& sourceToken) const {
  // A shared empty result, so that a reference can be returned for a token with nothing collected.
  static const ipcam::MetadataGroups kNone;
  const auto found = objectMetadata.find(sourceToken);
  return found != objectMetadata.end() ? found->second.lists : kNone;
}

void OnvifMessageDescParser::ProcessMetadataFrame(settings::CameraConfig& config, const std::string& element,
                                                  IMessageAction& sink, const std::string& sourceToken, bool flush) {
  soap* context = soap_new1(SOAP_C_UTFSTRING);
  if (context == nullptr) {
    log(host::kLogError, "Dom parser unable to allocate soap object");
    return;
  }
  // Set before reading, since it limits how deeply the parser will follow nested elements.
  context->maxlevel = kMaxMetadataDepth;
  const std::string& text = element;
  std::istringstream in(text);
  context->is = &in;
  soap_dom_element root;
  soap_default_xsd__anyType(context, &root);
  soap_read_xsd__anyType(context, &root);  // a parse error leaves what was read so far

  // The objects go first, so that the events of the same element carry them.
  MetadataFrame frame = ParseMetadataStreamFrames(text.c_str());
  // Creates the entry on first use. The reference holds while other tokens are added, because map
  // nodes do not move, and ends with the erase at the flush below.
  CollectedObjects& collected = objectMetadata[sourceToken];
  if (!frame.objects.empty()) {
    MetadataObjectTranslator(frame, collected.lists);
    if (collected.lists.size() > kMaxObjectLists) {
      // New lists are appended, so the oldest are at the front: with 260 lists and a limit of 256,
      // the first four go.
      collected.lists.erase(
          collected.lists.begin(),
          collected.lists.begin() + static_cast<std::ptrdiff_t>(collected.lists.size() - kMaxObjectLists));
      // Logged once per token until a flush, which removes the entry and this flag with it.
      if (!collected.capReported) {
        collected.capReported = true;
        log(host::kLog50, "Metadata objects of " + sourceToken + " not flushed; the oldest are dropped");
      }
    }
  }
  if (root.name != nullptr) {
    const auto scan = [&](const soap_dom_element& parent) {
      for (const soap_dom_element* child = parent.elts; child != nullptr; child = child->next) {
        if (child->name != nullptr && LocalName(child->name) == "NotificationMessage") {
          ParseNotificationMessage(config, *child, sink, collected.lists);
        }
      }
    };
    // An Event element holds its notifications directly. Any other root, such as a whole metadata
    // stream, is searched one level further down, in the children of each of its children.
    if (LocalName(root.name) == "Event") {
      scan(root);
    } else {
      for (const soap_dom_element* child = root.elts; child != nullptr; child = child->next) scan(*child);
    }
  }
  // The stream is a local object, so the context lets go of it before it is cleaned up. gSOAP then
  // needs this order: managed objects, remaining data, and the context itself last. The messages
  // must have been dispatched by now, since they read from the parsed tree.
  context->is = nullptr;
  soap_destroy(context);
  soap_end(context);
  soap_free(context);

  // Comes after the events so that they still carry the lists. The lists are dropped even if there
  // was no rule 0 to receive them.
  if (flush) {
    FlushAnalyticsMetadata(sink, sourceToken);
    objectMetadata.erase(sourceToken);
  }
}

void OnvifMessageDescParser::ParseNotificationMessage(const settings::CameraConfig& config,
                                                      const soap_dom_element& message, IMessageAction& sink,
                                                      const ipcam::MetadataGroups& metadata) const {
  const soap_dom_element* topic = message.elts;
  while (topic != nullptr && (topic->name == nullptr || LocalName(topic->name) != "Topic")) topic = topic->next;
  if (topic == nullptr) return;
  // The search goes on from the Topic, so the Message has to follow it; elements in between are
  // skipped.
  const soap_dom_element* body = topic->next;
  while (body != nullptr && (body->name == nullptr || LocalName(body->name) != "Message")) body = body->next;
  if (body == nullptr) return;
  MessageDescriptionInfo description;
  // The items sit one level down, in the first child of the Message wrapper. If there is none the
  // description stays empty and DispatchTopic raises nothing.
  if (body->elts != nullptr) ParseMessageItems(*body->elts, description);
  DispatchTopic(config, topic->text != nullptr ? topic->text : "", description, sink, MessageKind::kMetadataTrack,
                metadata);
}

void OnvifMessageDescParser::FlushAnalyticsMetadata(IMessageAction& sink, const std::string& sourceToken) {
  const ipcam::MetadataGroups& lists = ObjectMetadata(sourceToken);
  if (lists.empty()) return;
  // Objects without an event of their own are delivered through rule 0 as an inactive event, and
  // only if that rule has metadata enabled. The sink gets a reference to the collected lists,
  // which the caller erases right afterwards.
  const auto rule0 = std::find_if(rules.begin(), rules.end(), [](const AnalyticRuleInfo& r) { return r.id == 0; });
  if (rule0 == rules.end() || !rule0->enableEventMeta) return;
  sink.OnAnalyticsEvent(0, false, sourceToken, lists);
}

void OnvifMessageDescParser::DispatchTopic(const settings::CameraConfig& config, std::string_view topic,
                                           const MessageDescriptionInfo& m, IMessageAction& sink, MessageKind kind,
                                           const ipcam::MetadataGroups& metadata) const {
  const std::vector<std::string> parts = TopicPathParts(topic);
  // Without data items there is no state to judge, so the message is ignored for all three kinds
  // of event.
  if (m.data.empty()) return;
  const bool motion = Applies(config.GetMotionEventType().value, kind);
  const bool input = Applies(config.GetInputEventType(), kind);

  if (motion) {
    const settings::TopicState state = config.GetMotionTopicState(parts, m.data);
    if (state != settings::kTopicNoState) {
      const std::string source = config.MatchMotionSource(parts, m.sources).value_or(std::string());
      // With a timeout configured only the start of motion is passed on and the camera's own "off"
      // is not. Without one, both changes are.
      if (config.MotionOnTimeout() != 0) {
        if (state == settings::kTopicActive) sink.OnMotionEvent(true, source);
      } else {
        sink.OnMotionEvent(state == settings::kTopicActive, source);
      }
    }
  }
  if (input) {
    settings::InputState state = settings::kInputNoState;
    int index = -1;
    if (config.MatchInputTrigger(parts, m.sources, m.data, state, index)) {
      sink.OnDigitalInput(index, static_cast<int>(state));
    }
  }
  // Rule events follow the motion event type. A message kind that is set up for inputs only ends
  // here.
  if (!motion) return;

  const std::string text = JoinedTopic(parts);
  // A linear search, not a map lookup, because the configuration decides which topics match and
  // this need not be plain equality. The first match in topic order is used.
  const auto description = std::find_if(descriptions.begin(), descriptions.end(), [&](const auto& entry) {
    return config.EventTopicsMatch(text, entry.second.topic);
  });
  if (description == descriptions.end()) return;
  const MessageDescriptionInfo& d = description->second;
  const std::string source = GetReferenceTokenSource(d.sources, m.sources);
  settings::TopicState state = settings::kTopicNoState;
  config.MatchAnalyticsTopic(text, m.data, state);
  if (d.ruleId < 0) return;
  const auto id = static_cast<uint32_t>(d.ruleId);
  const auto rule =
      std::find_if(rules.begin(), rules.end(), [&](const AnalyticRuleInfo& r) { return r.name == d.topic; });
  // A stateless topic has no "off" message, so it is raised as a pulse: on and at once off again,
  // both with the same metadata.
  if (state == settings::kTopicStateless) {
    sink.OnAnalyticsEvent(id, true, source, metadata);
    sink.OnAnalyticsEvent(id, false, source, metadata);
  } else if (rule != rules.end() && !rule->enableEventMeta) {
    sink.OnAnalyticsEvent(id, state == settings::kTopicActive, source, {});
  } else {
    sink.OnAnalyticsEvent(id, state == settings::kTopicActive, source, metadata);
  }
}

}  // namespace tessera::events
