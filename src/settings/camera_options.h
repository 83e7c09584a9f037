#pragma once
// One record of per-camera option values, as the JSON file's "globals" and an entry's "options" give them
// and as the camera's own settings hold them, and the parser that applies an options object to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/event_metadata_descriptor.h"
#include "settings/event_topics.h"

namespace tessera::settings {

// Which event source carries motion or input-trigger events.
enum class EventType : uint32_t {
  kUnset = 0,
  kPull = 1,      // the pull point
  kMetadata = 2,  // the metadata stream
  kBoth = 3,
  kAll = 4,       // still to be decided
  kNone = 5,
};

// How motion is detected; the device option "motion" uses the same scale.
enum class MotionEngine : uint32_t { kNone = 0, kAlarm = 1, kCell = 2, kRegion = 3 };

// The RTSP request that keeps a tunnelled session alive; kAuto leaves the choice to the stream.
enum class TunnelKeepAlive : uint32_t {
  kUnknown = 0,
  kAuto = 1,
  kGetParameter = 2,
  kSetParameter = 3,
  kOptions = 4,
  kNone = 5,
};

// How host motion settings are written back to the camera.
enum class AnalyticsConfigMethod : uint32_t {
  kDeleteCreateRules = 0,
  kCreateRulesOnly = 1,
  kOwnChoice = 2,  // the analytics code decides
  kSetVideoAnalyticsConfig = 3,
};

inline constexpr uint32_t kDefaultPullPointRetryTimeout = 20;
inline constexpr uint32_t kDefaultPullPointMessageLimit = 132;
inline constexpr std::string_view kDefaultTransport = "http";

struct CameraOptions {
  bool operator==(const CameraOptions&) const = default;

  bool createPullPointWsaHeader = true;
  bool backfillSupported = false;
  uint32_t pullPointRetryTimeout = kDefaultPullPointRetryTimeout;  // seconds
  uint32_t pullPointMessageLimit = kDefaultPullPointMessageLimit;
  bool pullPointXmlCanonical = false;
  bool pullPointUnsubscribeRequired = false;
  EventType motionEventType = EventType::kUnset;
  EventType inputEventType = EventType::kUnset;
  MotionEngine motionEngine = MotionEngine::kNone;
  int32_t profileIndex = 0;
  uint32_t motionOnTimeout = 0;  // seconds
  std::string transport{kDefaultTransport};
  std::vector<std::string> ignoredMetadataElements;
  bool assumeAnalyticsConfigured = false;
  bool looseMatchAnalyticsTopics = false;
  bool incomingTopicsNotExact = false;
  bool backChannelAudioTcp = false;
  TunnelKeepAlive tunnelAlive = TunnelKeepAlive::kAuto;
  TopicMode topicMode = TopicMode::kConditional;
  std::vector<EventMetadataDescriptor> analyticsMetadata;
  std::optional<AnalyticsConfigMethod> analyticsConfigMethod;
  bool preferMedia1 = false;
  bool preferGetCapabilities = false;
};

// "numeric" 1, "text" 2, "polygon" 3, "point" 4, "max" 9, compared exactly; 0 for any other text.
uint32_t ParseMetadataType(std::string_view text);

// The descriptors of an "analytics_metadata" array: of each element object only its first member counts,
// its name the key and its string value the type. Other elements are skipped.
std::vector<EventMetadataDescriptor> ParseAnalyticsMetadata(const nlohmann::ordered_json& array);

// Applies an options object to the record. Keys are exact; a value of the wrong JSON type, or a text
// outside a key's table, leaves the field as it was. Flags are the strings "true" and anything else
// (ignoring case); numbers above 0 are truncated toward zero and held to the field's range. A few fields
// (the lists, the topic-comparison and unsubscribe flags, the analytics write method) first return to
// their defaults, so that an entry's options replace what "globals" gave them.
void ParseCameraOptions(const nlohmann::ordered_json& object, CameraOptions& record);

}  // namespace tessera::settings
