#pragma once
// The event topic records of a camera's settings. The same records hold the topics of the camera's JSON
// entry and those the camera publishes, so that both can be matched against incoming events alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/event_metadata_descriptor.h"

namespace tessera::settings {

// How an analytics topic's events reach the host.
enum class TopicMode : uint32_t {
  kNone = 0,
  kDisabled = 1,
  kConditional = 2,
  kConfigured = 3,
  kCustom = 4,
};

// The whole text compared ignoring case with "disabled", "conditional", "configured", "custom";
// kNone for any other text.
TopicMode ParseTopicMode(std::string_view text);

// A topic whose data item tells whether motion is seen.
struct MotionTopic {
  bool operator==(const MotionTopic&) const = default;

  std::string name{};  // the full topic text, such as "RuleEngine/CellMotionDetector/Motion/"
  std::string dataName{};
  std::string onValue{};
  std::string offValue{};
  std::vector<std::string> sourceNames{};
};

// A source item that identifies one digital input of an input-trigger topic.
struct InputTriggerSource {
  bool operator==(const InputTriggerSource&) const = default;

  std::string name{};
  std::string value{};
  std::string type{};  // empty for sources read from the JSON file
};

// A topic whose data item reports the level of a digital input.
struct InputTriggerTopic {
  bool operator==(const InputTriggerTopic&) const = default;

  std::string name{};
  std::string dataName{};
  std::string openValue{};
  std::string closeValue{};
  std::vector<InputTriggerSource> sources{};
};

// A topic of an analytics rule, with the metadata keys its events carry.
struct AnalyticsTopic {
  bool operator==(const AnalyticsTopic&) const = default;

  std::string name{};  // always ends in "/"
  TopicMode mode = TopicMode::kNone;
  std::vector<std::string> sourceNames{};
  std::string dataName{};
  std::string onValue{};
  std::string offValue{};
  std::vector<EventMetadataDescriptor> metadata{};
};

// The names under which a camera's motion detection module and rule are configured.
struct MotionConfiguration {
  bool operator==(const MotionConfiguration&) const = default;

  std::optional<std::string> moduleName{};
  std::optional<std::string> ruleName{};
};

// One source or data item of an incoming event message.
struct EventItem {
  std::string name{};
  std::string value{};
  std::string type{};
};

}  // namespace tessera::settings
