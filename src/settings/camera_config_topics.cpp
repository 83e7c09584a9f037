// The event topic tables of the camera settings: merging the JSON entry's topics into the camera's, and
// matching incoming events against them.

#include <algorithm>

#include "settings/camera_config.h"
#include "util/strings.h"

namespace tessera::settings {
namespace {

constexpr std::string_view kCellMotionTopic = "RuleEngine/CellMotionDetector/Motion/";
constexpr std::string_view kRegionMotionTopic = "RuleEngine/MotionRegionDetector/Motion/";

// "RuleEngine", "CellMotionDetector", "Motion" give "RuleEngine/CellMotionDetector/Motion/".
std::string TopicText(std::span<const std::string> path) {
  std::string text;
  for (const std::string& part : path) {
    text += part;
    text += '/';
  }
  return text;
}

template <typename Topic>
Topic* FindByName(std::vector<Topic>& topics, std::string_view name) {
  const auto found = std::find_if(topics.begin(), topics.end(), [&](const Topic& t) { return t.name == name; });
  return found != topics.end() ? &*found : nullptr;
}

template <typename Topic>
const Topic* FindByName(const std::vector<Topic>& topics, std::string_view name) {
  const auto found = std::find_if(topics.begin(), topics.end(), [&](const Topic& t) { return t.name == name; });
  return found != topics.end() ? &*found : nullptr;
}

bool CopyIfDifferent(const std::string& from, std::string& to) {
  if (from == to) return false;
  to = from;
  return true;
}

bool TopicsMatch(bool loose, std::string_view a, std::string_view b) {
  if (loose) return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
  return a == b;
}

}  // namespace

bool CameraConfig::AddMotionTopic(const MotionTopic& topic) {
  if (MotionTopic* known = FindByName(cameraMotionTopics_, topic.name)) {
    bool changed = CopyIfDifferent(topic.dataName, known->dataName);
    changed |= CopyIfDifferent(topic.onValue, known->onValue);
    changed |= CopyIfDifferent(topic.offValue, known->offValue);
    for (const std::string& source : topic.sourceNames) {
      if (std::find(known->sourceNames.begin(), known->sourceNames.end(), source) != known->sourceNames.end()) {
        continue;
      }
      known->sourceNames.push_back(source);
      changed = true;
    }
    return changed;
  }
  if (jsonMotionTopics_.empty() || FindByName(jsonMotionTopics_, topic.name) != nullptr) {
    cameraMotionTopics_.push_back(topic);
    return true;
  }
  return false;
}

bool CameraConfig::AddInputTriggerTopic(const InputTriggerTopic& topic) {
  if (InputTriggerTopic* known = FindByName(cameraInputTopics_, topic.name)) {
    bool changed = CopyIfDifferent(topic.dataName, known->dataName);
    changed |= CopyIfDifferent(topic.openValue, known->openValue);
    changed |= CopyIfDifferent(topic.closeValue, known->closeValue);
    for (const InputTriggerSource& source : topic.sources) {
      if (InputTriggerSource* same = FindByName(known->sources, source.name)) {
        same->value = source.value;
      } else {
        known->sources.push_back(source);
      }
    }
    return changed || !topic.sources.empty();
  }
  if (jsonInputTopics_.empty() || FindByName(jsonInputTopics_, topic.name) != nullptr) {
    cameraInputTopics_.push_back(topic);
    return true;
  }
  return false;
}

void CameraConfig::SetInputTriggerSources(const std::vector<std::string>& tokens) {
  if (cameraInputTopics_.empty() || cameraInputTopics_.front().sources.empty()) return;
  InputTriggerTopic& first = cameraInputTopics_.front();
  const InputTriggerSource pattern = first.sources.front();
  first.sources.clear();
  for (const std::string& token : tokens) first.sources.push_back({pattern.name, token, pattern.type});
}

void CameraConfig::MergeCameraConfig() {
  if (!jsonCamera_) {
    camera_.motionEventType = capabilities_.ruleSupport ? EventType::kBoth : EventType::kPull;
  } else {
    if (jsonCamera_->motionEventType != EventType::kUnset) camera_.motionEventType = jsonCamera_->motionEventType;
    if (!jsonCamera_->createPullPointWsaHeader) camera_.createPullPointWsaHeader = false;
    if (jsonCamera_->pullPointRetryTimeout != kDefaultPullPointRetryTimeout) {
      camera_.pullPointRetryTimeout = jsonCamera_->pullPointRetryTimeout;
    }
    if (jsonCamera_->pullPointMessageLimit != kDefaultPullPointMessageLimit) {
      camera_.pullPointMessageLimit = jsonCamera_->pullPointMessageLimit;
    }
    if (jsonCamera_->pullPointXmlCanonical) camera_.pullPointXmlCanonical = true;
    if (jsonCamera_->analyticsConfigMethod &&
        *jsonCamera_->analyticsConfigMethod != AnalyticsConfigMethod::kOwnChoice) {
      camera_.analyticsConfigMethod = jsonCamera_->analyticsConfigMethod;
    }
  }
  camera_.inputEventType = camera_.motionEventType;

  if (jsonMotion_ && cameraMotion_) {
    *cameraMotion_ = *jsonMotion_;
    configuredMotionEngine_ = MotionEngine::kCell;
  }

  if (!jsonMotionTopics_.empty()) {
    std::erase_if(cameraMotionTopics_,
                  [&](const MotionTopic& topic) { return FindByName(jsonMotionTopics_, topic.name) == nullptr; });
    for (const MotionTopic& topic : jsonMotionTopics_) AddMotionTopic(topic);
  }

  motionEngine_ = MotionEngine::kNone;
  if (overrides_.motion != MotionEngine::kNone) return;
  for (const MotionTopic& topic : cameraMotionTopics_) {
    if (topic.name == kRegionMotionTopic) {
      motionEngine_ = MotionEngine::kRegion;
    } else if (topic.name == kCellMotionTopic) {
      // A region detector wins over a cell detector unless the JSON entry configured cell motion.
      if (configuredMotionEngine_ != MotionEngine::kNone || motionEngine_ != MotionEngine::kRegion) {
        motionEngine_ = MotionEngine::kCell;
      }
    } else if (motionEngine_ == MotionEngine::kNone) {
      motionEngine_ = MotionEngine::kAlarm;
    }
  }
}

uint32_t CameraConfig::GetInputTriggerCount(uint32_t count) const {
  if (jsonInputTopics_.empty()) return 0;
  std::size_t most = 0;
  for (const InputTriggerTopic& topic : jsonInputTopics_) most = std::max(most, topic.sources.size());
  return most < count ? static_cast<uint32_t>(most) : count;
}

const std::vector<AnalyticsTopic>& CameraConfig::ActiveAnalyticsTopics() const {
  return jsonAnalyticsTopics_.empty() ? cameraAnalyticsTopics_ : jsonAnalyticsTopics_;
}

bool CameraConfig::AnalyticsTopicsMatch(std::string_view a, std::string_view b) const {
  return TopicsMatch(AnyRecordSets(&CameraOptions::looseMatchAnalyticsTopics), a, b);
}

bool CameraConfig::EventTopicsMatch(std::string_view a, std::string_view b) const {
  return TopicsMatch(AnyRecordSets(&CameraOptions::incomingTopicsNotExact), a, b);
}

TopicState CameraConfig::GetMotionTopicState(std::span<const std::string> path,
                                             std::span<const EventItem> data) const {
  const MotionTopic* topic = FindByName(cameraMotionTopics_, TopicText(path));
  if (topic == nullptr) return kTopicNoState;
  if (GetMotionEngine() == MotionEngine::kNone) return kTopicNoState;
  TopicState state = kTopicNoState;
  for (const EventItem& item : data) {
    if (!util::EqualsIgnoreCase(item.name, topic->dataName)) continue;
    if (util::EqualsIgnoreCase(item.value, topic->onValue) || item.value == "1" ||
        util::EqualsIgnoreCase(item.value, "true")) {
      state = kTopicActive;
    } else if (util::EqualsIgnoreCase(item.value, topic->offValue) || item.value == "0" ||
               util::EqualsIgnoreCase(item.value, "false")) {
      state = kTopicInactive;
    }
  }
  return state;
}

std::optional<std::string> CameraConfig::MatchMotionSource(std::span<const std::string> path,
                                                           std::span<const EventItem> sources) const {
  const MotionTopic* topic = FindByName(cameraMotionTopics_, TopicText(path));
  if (topic == nullptr) return std::nullopt;
  for (const EventItem& item : sources) {
    const auto& names = topic->sourceNames;
    if (std::find(names.begin(), names.end(), item.name) != names.end()) return item.value;
  }
  return std::nullopt;
}

bool CameraConfig::MatchInputTrigger(std::span<const std::string> path, std::span<const EventItem> sources,
                                     std::span<const EventItem> data, InputState& state, int& index) const {
  state = kInputNoState;
  index = -1;
  const std::string text = TopicText(path);
  const std::vector<InputTriggerTopic>& topics = jsonInputTopics_.empty() ? cameraInputTopics_ : jsonInputTopics_;
  for (const InputTriggerTopic& topic : topics) {
    if (topic.name != text) continue;
    // The input is looked for within this topic only, so that its position never pairs with the state
    // of another topic of the same name.
    index = -1;
    for (const EventItem& item : sources) {
      const auto found = std::find_if(topic.sources.begin(), topic.sources.end(), [&](const InputTriggerSource& s) {
        return s.name == item.name && s.value == item.value;
      });
      if (found != topic.sources.end()) index = static_cast<int>(found - topic.sources.begin());
    }
    if (index == -1 || data.empty() || data.front().name != topic.dataName) continue;
    if (data.front().value == topic.openValue) {
      state = kInputOpen;
    } else if (data.front().value == topic.closeValue) {
      state = kInputClosed;
    }
    if (state != kInputNoState) break;
  }
  return state != kInputNoState && index != -1;
}

bool CameraConfig::MatchAnalyticsTopic(std::string_view text, std::span<const EventItem> data,
                                       TopicState& state) const {
  state = kTopicNoState;
  for (const AnalyticsTopic& topic : jsonAnalyticsTopics_) {
    if (!AnalyticsTopicsMatch(topic.name, text)) continue;
    if (topic.dataName.empty() && topic.onValue.empty() && topic.offValue.empty()) {
      state = kTopicStateless;
      return true;
    }
    Log(host::kLogInfo, "\tFound config match on topic " + std::string(text));
    for (const EventItem& item : data) {
      if (item.name != topic.dataName) continue;
      if (item.value == topic.onValue) {
        state = kTopicActive;
        return true;
      }
      if (item.value == topic.offValue) {
        state = kTopicInactive;
        return true;
      }
    }
  }
  return false;
}

bool CameraConfig::IsAnalyticsTopic(std::string_view text) const {
  const auto& topics = ActiveAnalyticsTopics();
  return std::any_of(topics.begin(), topics.end(),
                     [&](const AnalyticsTopic& topic) { return AnalyticsTopicsMatch(topic.name, text); });
}

std::vector<EventMetadataDescriptor> CameraConfig::GetAnalyticsTopicMetadata(std::string_view text) const {
  for (const AnalyticsTopic& topic : ActiveAnalyticsTopics()) {
    if (AnalyticsTopicsMatch(topic.name, text)) return topic.metadata;
  }
  return {};
}

}  // namespace tessera::settings
