#include "settings/camera_config.h"

namespace tessera::settings {
namespace {

constexpr uint32_t kMinPullPointRetryTimeout = 10;
constexpr uint32_t kMaxPullPointRetryTimeout = 30;

}  // namespace

CameraConfig::CameraConfig(ConfigLog log) : log_(std::move(log)) {}

void CameraConfig::Log(host::LogLevel level, const std::string& text) const {
  if (log_) log_(level, text.c_str());
}

bool CameraConfig::AnyRecordSets(bool CameraOptions::*flag) const {
  return (jsonCamera_ && (*jsonCamera_).*flag) || camera_.*flag || (jsonDefault_ && (*jsonDefault_).*flag);
}

void CameraConfig::ApplyJsonInputEventType() {
  if (jsonCamera_ && jsonCamera_->inputEventType != EventType::kUnset) {
    camera_.inputEventType = jsonCamera_->inputEventType;
  }
}

void CameraConfig::SetCameraMotionRuleName(std::string name) {
  if (!cameraMotion_) cameraMotion_.emplace();
  cameraMotion_->ruleName = std::move(name);
}

void CameraConfig::SetCameraMotionModuleName(std::string name) {
  if (!cameraMotion_) cameraMotion_.emplace();
  cameraMotion_->moduleName = std::move(name);
}

void CameraConfig::ClearCameraConfig() {
  cameraMotionTopics_.clear();
  cameraInputTopics_.clear();
  cameraAnalyticsTopics_.clear();
  camera_ = CameraOptions();
  cameraMotion_.reset();
}

// The JSON entry's flags and values below win only where they differ from the default; otherwise the
// camera's own value stands.

bool CameraConfig::GetCreatePullPointWsaHeader() const {
  if (jsonCamera_ && !jsonCamera_->createPullPointWsaHeader) return false;
  return camera_.createPullPointWsaHeader;
}

bool CameraConfig::GetBackfillSupported() const {
  if (jsonCamera_ && jsonCamera_->backfillSupported) return true;
  return camera_.backfillSupported;
}

uint32_t CameraConfig::GetPullPointRetryTimeout() const {
  uint32_t timeout = camera_.pullPointRetryTimeout;
  if (jsonCamera_ && jsonCamera_->pullPointRetryTimeout != 0 && jsonDefault_) {
    timeout = jsonCamera_->pullPointRetryTimeout;
  } else if (jsonDefault_) {
    timeout = jsonDefault_->pullPointRetryTimeout;
  }
  if (timeout < kMinPullPointRetryTimeout || timeout > kMaxPullPointRetryTimeout) {
    return kDefaultPullPointRetryTimeout;
  }
  return timeout;
}

uint32_t CameraConfig::GetPullPointMessageLimit() const {
  if (jsonCamera_ && jsonCamera_->pullPointMessageLimit != kDefaultPullPointMessageLimit) {
    return jsonCamera_->pullPointMessageLimit;
  }
  return camera_.pullPointMessageLimit;
}

bool CameraConfig::GetPullPointXmlCanonical() const {
  if (jsonCamera_ && jsonCamera_->pullPointXmlCanonical) return true;
  return camera_.pullPointXmlCanonical;
}

bool CameraConfig::PullPointUnsubscribeRequired() const {
  if (jsonCamera_ && jsonCamera_->pullPointUnsubscribeRequired) return true;
  return camera_.pullPointUnsubscribeRequired;
}

// The Camera record's event types stand whatever they are, 0 included: the JSON entry's reach it only
// through the merge after the camera's event properties were read.
Sourced<EventType> CameraConfig::GetMotionEventType() const {
  if (overrides_.events != EventType::kUnset) return {ConfigSource::kParamOverride, overrides_.events};
  return {ConfigSource::kCamera, camera_.motionEventType};
}

EventType CameraConfig::GetInputEventType() const {
  if (overrides_.events != EventType::kUnset) return overrides_.events;
  return camera_.inputEventType;
}

int32_t CameraConfig::GetProfileIndex() const {
  if (jsonCamera_ && jsonCamera_->profileIndex != 0) return jsonCamera_->profileIndex;
  return camera_.profileIndex;
}

std::optional<uint32_t> CameraConfig::GetMotionOnTimeout() const {
  if (jsonCamera_ && jsonCamera_->motionOnTimeout != 0) return jsonCamera_->motionOnTimeout;
  if (camera_.motionOnTimeout != 0) return camera_.motionOnTimeout;
  return std::nullopt;
}

uint32_t CameraConfig::MotionOnTimeout() const { return GetMotionOnTimeout().value_or(0); }

TopicMode CameraConfig::GetTopicMode() const {
  if (jsonCamera_ && jsonCamera_->topicMode != TopicMode::kNone) return jsonCamera_->topicMode;
  return camera_.topicMode;
}

bool CameraConfig::AssumeAnalyticsConfigured() const {
  if (jsonCamera_ && jsonCamera_->assumeAnalyticsConfigured) return true;
  return camera_.assumeAnalyticsConfigured;
}

bool CameraConfig::BackChannelAudioTcp() const {
  if (jsonCamera_ && jsonCamera_->backChannelAudioTcp) return true;
  return camera_.backChannelAudioTcp;
}

TunnelKeepAlive CameraConfig::GetTunnelAlive() const {
  if (jsonCamera_ && jsonCamera_->tunnelAlive != TunnelKeepAlive::kAuto) return jsonCamera_->tunnelAlive;
  return camera_.tunnelAlive;
}

bool CameraConfig::PreferMedia1() const {
  if (jsonCamera_ && jsonCamera_->preferMedia1) return true;
  return camera_.preferMedia1;
}

bool CameraConfig::PreferGetCapabilities() const {
  if (jsonCamera_ && jsonCamera_->preferGetCapabilities) return true;
  return camera_.preferGetCapabilities;
}

Sourced<std::string> CameraConfig::GetTransport() const {
  constexpr std::string_view kUnknown = "unknown";
  if (!overrides_.transport.empty()) return {ConfigSource::kParamOverride, overrides_.transport};
  if (jsonCamera_ && jsonCamera_->transport != kUnknown) return {ConfigSource::kJsonCamera, jsonCamera_->transport};
  if (camera_.transport != kUnknown) return {ConfigSource::kCamera, camera_.transport};
  if (jsonDefault_ && jsonDefault_->transport != kUnknown) {
    return {ConfigSource::kJsonDefault, jsonDefault_->transport};
  }
  return {ConfigSource::kDefault, std::string(kDefaultTransport)};
}

bool CameraConfig::GetIgnoredMetadataElements(std::vector<std::string>& out) const {
  if (jsonCamera_ && !jsonCamera_->ignoredMetadataElements.empty()) {
    out = jsonCamera_->ignoredMetadataElements;
    return true;
  }
  if (!camera_.ignoredMetadataElements.empty()) {
    out = camera_.ignoredMetadataElements;
    return true;
  }
  return false;
}

AnalyticsConfigMethod CameraConfig::GetAnalyticsConfigMethod() const {
  if (jsonCamera_ && jsonCamera_->analyticsConfigMethod) return *jsonCamera_->analyticsConfigMethod;
  switch (capabilities_.mediaKind) {
    case 0:
      // Before the media services are known only the file's globals can say.
      if (jsonDefault_ && jsonDefault_->analyticsConfigMethod) return *jsonDefault_->analyticsConfigMethod;
      return AnalyticsConfigMethod::kOwnChoice;
    case kMediaKindMedia:
      return AnalyticsConfigMethod::kSetVideoAnalyticsConfig;
    case kMediaKindMedia2:
    case kMediaKindMedia | kMediaKindMedia2:
      if (capabilities_.ruleSupport && !capabilities_.ruleOptionsSupported) {
        return capabilities_.cellBasedSceneDescriptionSupported ? AnalyticsConfigMethod::kOwnChoice
                                                                 : AnalyticsConfigMethod::kDeleteCreateRules;
      }
      return AnalyticsConfigMethod::kOwnChoice;
    default:
      return AnalyticsConfigMethod::kOwnChoice;
  }
}

// The JSON entry's motion configuration, once it has one, decides both names, even one it leaves unset.

std::optional<std::string> CameraConfig::GetMotionRuleName() const {
  if (jsonMotion_) return jsonMotion_->ruleName;
  if (cameraMotion_) return cameraMotion_->ruleName;
  return std::nullopt;
}

std::optional<std::string> CameraConfig::GetMotionModuleName() const {
  if (jsonMotion_) return jsonMotion_->moduleName;
  if (cameraMotion_) return cameraMotion_->moduleName;
  return std::nullopt;
}

MotionEngine CameraConfig::GetMotionEngine() const {
  if (overrides_.motion != MotionEngine::kNone) return overrides_.motion;
  if (configuredMotionEngine_ != MotionEngine::kNone) return configuredMotionEngine_;
  return motionEngine_;
}

}  // namespace tessera::settings
