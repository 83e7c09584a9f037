#include "settings/camera_options.h"

#include <array>
#include <limits>

#include "settings/json_lookup.h"
#include "util/strings.h"

namespace tessera::settings {
namespace {

template <typename Value>
struct Choice {
  std::string_view text;
  Value value;
};

constexpr std::array<Choice<EventType>, 4> kEventTypes{{
    {"pull", EventType::kPull},
    {"metadata", EventType::kMetadata},
    {"both", EventType::kBoth},
    {"all", EventType::kAll},
}};

constexpr std::array<Choice<MotionEngine>, 4> kMotionEngines{{
    {"none", MotionEngine::kNone},
    {"alarm", MotionEngine::kAlarm},
    {"cell", MotionEngine::kCell},
    {"region", MotionEngine::kRegion},
}};

constexpr std::array<Choice<TunnelKeepAlive>, 5> kKeepAlives{{
    {"Auto", TunnelKeepAlive::kAuto},
    {"GET_PARAMETER", TunnelKeepAlive::kGetParameter},
    {"SET_PARAMETER", TunnelKeepAlive::kSetParameter},
    {"OPTIONS", TunnelKeepAlive::kOptions},
    {"None", TunnelKeepAlive::kNone},
}};

// Compared exactly, unlike the other tables.
constexpr std::array<Choice<AnalyticsConfigMethod>, 3> kConfigMethods{{
    {"DeleteCreateRules", AnalyticsConfigMethod::kDeleteCreateRules},
    {"CreateRulesOnly", AnalyticsConfigMethod::kCreateRulesOnly},
    {"SetVideoAnalyticsConfig", AnalyticsConfigMethod::kSetVideoAnalyticsConfig},
}};

constexpr std::array<Choice<uint32_t>, 5> kMetadataTypes{{
    {"numeric", kMetadataNumeric},
    {"text", kMetadataText},
    {"polygon", kMetadataPolygon},
    {"point", kMetadataPoint},
    {"max", kMetadataMax},
}};

template <typename Value, std::size_t N>
std::optional<Value> FindChoiceIgnoringCase(const std::array<Choice<Value>, N>& table, std::string_view text) {
  for (const auto& choice : table) {
    if (util::EqualsIgnoreCase(choice.text, text)) return choice.value;
  }
  return std::nullopt;
}

template <typename Value, std::size_t N>
std::optional<Value> FindChoiceExactly(const std::array<Choice<Value>, N>& table, std::string_view text) {
  for (const auto& choice : table) {
    if (choice.text == text) return choice.value;
  }
  return std::nullopt;
}

// A JSON number above 0, truncated toward zero. Numbers beyond the 32-bit range are held at its top, so a
// huge limit or time-out stays huge instead of wrapping to a small one.
std::optional<uint32_t> PositiveCount(const Json& value) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number == 0) return std::nullopt;
    return number > kMax ? kMax : static_cast<uint32_t>(number);
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number <= 0) return std::nullopt;
    return number > int64_t{kMax} ? kMax : static_cast<uint32_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number > 0.0)) return std::nullopt;
    return number >= static_cast<double>(kMax) ? kMax : static_cast<uint32_t>(number);
  }
  return std::nullopt;
}

void ReadFlag(const Json& object, std::string_view key, bool& field) {
  if (const std::string* text = StringMember(object, key)) field = util::EqualsIgnoreCase(*text, "true");
}

void ReadCount(const Json& object, std::string_view key, uint32_t& field) {
  const Json* member = FindMember(object, key);
  if (member == nullptr) return;
  if (const auto count = PositiveCount(*member)) field = *count;
}

template <typename Value, std::size_t N>
void ReadChoice(const Json& object, std::string_view key, const std::array<Choice<Value>, N>& table,
                Value& field) {
  const std::string* text = StringMember(object, key);
  if (text == nullptr) return;
  if (const auto value = FindChoiceIgnoringCase(table, *text)) field = *value;
}

}  // namespace

uint32_t ParseMetadataType(std::string_view text) {
  return FindChoiceExactly(kMetadataTypes, text).value_or(kMetadataUntyped);
}

std::vector<EventMetadataDescriptor> ParseAnalyticsMetadata(const Json& array) {
  std::vector<EventMetadataDescriptor> descriptors;
  if (!array.is_array()) return descriptors;
  for (const Json& element : array) {
    if (!element.is_object() || element.empty()) continue;
    const auto& [key, type] = *element.get_ref<const Json::object_t&>().begin();
    if (!type.is_string()) continue;
    descriptors.emplace_back(key, ParseMetadataType(type.get_ref<const std::string&>()), false);
  }
  return descriptors;
}

void ParseCameraOptions(const Json& object, CameraOptions& record) {
  if (!object.is_object()) return;
  const CameraOptions defaults;

  ReadFlag(object, "createpullpoint-wsa-header", record.createPullPointWsaHeader);
  ReadFlag(object, "backfill-supported", record.backfillSupported);
  ReadCount(object, "pullpointerror-retry-timeout", record.pullPointRetryTimeout);
  ReadCount(object, "pullpoint-message-limit", record.pullPointMessageLimit);
  ReadFlag(object, "pullpoint-xml-canonical", record.pullPointXmlCanonical);
  ReadChoice(object, "event-type-for-motion-detection", kEventTypes, record.motionEventType);
  ReadChoice(object, "motion-engine", kMotionEngines, record.motionEngine);
  ReadChoice(object, "event-type-for-input-trigger", kEventTypes, record.inputEventType);
  if (const std::string* text = StringMember(object, "profile-index")) {
    record.profileIndex = util::StrToInt(text->c_str(), 1);
  }
  ReadCount(object, "motion-on-timeout", record.motionOnTimeout);
  if (const std::string* text = StringMember(object, "transport")) record.transport = *text;

  record.ignoredMetadataElements.clear();
  if (const Json* elements = ArrayMember(object, "ignore-metadata-xml-elements")) {
    for (const Json& element : *elements) {
      if (element.is_string()) record.ignoredMetadataElements.push_back(element.get<std::string>());
    }
  }
  if (const std::string* text = StringMember(object, "topic-mode")) record.topicMode = ParseTopicMode(*text);

  record.assumeAnalyticsConfigured = defaults.assumeAnalyticsConfigured;
  ReadFlag(object, "assume-analytics-are-configured", record.assumeAnalyticsConfigured);
  record.looseMatchAnalyticsTopics = defaults.looseMatchAnalyticsTopics;
  ReadFlag(object, "loose-match-analytics-topics", record.looseMatchAnalyticsTopics);
  record.incomingTopicsNotExact = defaults.incomingTopicsNotExact;
  ReadFlag(object, "incoming-event-topics-are-not-exact-match", record.incomingTopicsNotExact);
  record.pullPointUnsubscribeRequired = defaults.pullPointUnsubscribeRequired;
  ReadFlag(object, "pullpoint-unsubscribe-required", record.pullPointUnsubscribeRequired);

  ReadFlag(object, "BackChannelAudio_TCP", record.backChannelAudioTcp);
  if (const std::string* text = StringMember(object, "tunnel-alive")) {
    record.tunnelAlive = FindChoiceIgnoringCase(kKeepAlives, *text).value_or(TunnelKeepAlive::kUnknown);
  }

  record.analyticsMetadata.clear();
  if (const Json* metadata = ArrayMember(object, "analytics_metadata")) {
    record.analyticsMetadata = ParseAnalyticsMetadata(*metadata);
  }
  record.analyticsConfigMethod.reset();
  if (const std::string* text = StringMember(object, "motion_mask_set")) {
    record.analyticsConfigMethod = FindChoiceExactly(kConfigMethods, *text).value_or(AnalyticsConfigMethod::kOwnChoice);
  }
  ReadFlag(object, "prefer_media1", record.preferMedia1);
  ReadFlag(object, "prefer_get_capabilities", record.preferGetCapabilities);
}

}  // namespace tessera::settings
