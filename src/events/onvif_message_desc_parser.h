#pragma once
// The event parser of one device: the table of the camera's message descriptions read from its event
// properties, the analytic rules built on them, and the dispatch of incoming notification messages to
// the device's motion, digital-input and analytic-rule events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "events/analytic_rule.h"
#include "events/event_parser.h"
#include "events/message_action.h"
#include "host/host_log.h"
#include "settings/camera_config.h"
#include "settings/event_topics.h"
#include "util/metadata_value.h"

namespace tessera::events {

using SimpleItemInfo = settings::EventItem;

// One message description of the camera, or the items of one incoming message.
struct MessageDescriptionInfo {
  std::vector<SimpleItemInfo> sources;
  std::vector<SimpleItemInfo> keys;
  std::vector<SimpleItemInfo> data;
  int32_t ruleId = -1;
  settings::TopicMode topicMode = settings::TopicMode::kNone;
  std::vector<std::string> pathParts;
  std::string topic;  // the path parts, each followed by "/"
};

// Where a message came from, as the configured event types name the sources.
enum class MessageKind : uint32_t { kPulled = 1, kMetadataTrack = 2 };

// Bounds on what one camera's event properties may make the parser keep.
inline constexpr std::size_t kMaxTopicDepth = 64;
inline constexpr std::size_t kMaxDescriptions = 512;
inline constexpr std::size_t kMaxOtherTopics = 512;
// Nesting of a metadata-track element, and the object lists kept per input until a flush.
inline constexpr unsigned kMaxMetadataDepth = 64;
inline constexpr std::size_t kMaxObjectLists = 256;

// The local part of a qualified name.
std::string_view LocalName(const char* qualified);
// Fills the description's items from the Source, Key and Data children of the element; true when it had
// a Data child.
bool ParseMessageItems(const soap_dom_element& element, MessageDescriptionInfo& description);
// The path parts of a topic as a message names it: split at "/", each without its namespace prefix.
std::vector<std::string> TopicPathParts(std::string_view topic);
// The Value of the message source that the description's reference-token source names.
std::string GetReferenceTokenSource(const std::vector<SimpleItemInfo>& descriptionSources,
                                    const std::vector<SimpleItemInfo>& messageSources);

class OnvifMessageDescParser : public IEventParser {
 public:
  using Log = std::function<void(host::LogLevel level, const std::string& text)>;
  explicit OnvifMessageDescParser(Log log) : log(std::move(log)) {}

  // ---- IEventParser ----
  void ParseEventProperties(settings::CameraConfig& config, const std::vector<soap_dom_element>& topics) override;
  void BuildAnalyticsDescription(settings::CameraConfig& config) override;
  void HandleNotificationMessages(const settings::CameraConfig& config,
                                  const std::vector<wsnt__NotificationMessageHolderType*>& messages,
                                  IMessageAction& sink) override;
  void ProcessMetadataFrame(settings::CameraConfig& config, const std::string& element, IMessageAction& sink,
                            const std::string& sourceToken, bool flush) override;

  // Raises what one message says through the sink.
  void DispatchTopic(const settings::CameraConfig& config, std::string_view topic,
                     const MessageDescriptionInfo& message, IMessageAction& sink, MessageKind kind,
                     const ipcam::MetadataGroups& metadata) const;
  // True when the text contains a topic the camera announced that is no motion, input or relay topic.
  bool MatchesOtherTopic(std::string_view text) const;
  static std::vector<settings::EventMetadataDescriptor> DefaultAnalyticsKeys();

  const std::map<std::string, MessageDescriptionInfo>& Descriptions() const { return descriptions; }
  // The object lists collected from the input's metadata track since its last flush.
  const ipcam::MetadataGroups& ObjectMetadata(const std::string& sourceToken) const;
  const std::vector<AnalyticRuleInfo>& Rules() const { return rules; }
  std::vector<AnalyticRuleInfo>& Rules() { return rules; }

 private:
  void WalkTopic(const soap_dom_element& top, bool& bounded);
  void AddDescription(const soap_dom_element& element, bool& bounded);
  void AddOtherTopic(const std::string& topic);
  void ParseNotificationMessage(const settings::CameraConfig& config, const soap_dom_element& message,
                                IMessageAction& sink, const ipcam::MetadataGroups& metadata) const;
  void FlushAnalyticsMetadata(IMessageAction& sink, const std::string& sourceToken);

  std::map<std::string, MessageDescriptionInfo> descriptions;
  std::vector<std::string> topicPath;
  std::vector<std::string> otherTopics;
  std::vector<AnalyticRuleInfo> rules;
  // Per source token: the object lists, and whether the cap has been reported since the last flush.
  struct CollectedObjects {
    ipcam::MetadataGroups lists;
    bool capReported = false;
  };
  std::map<std::string, CollectedObjects> objectMetadata;
  Log log;
};

}  // namespace tessera::events
