#pragma once
// The settings of one camera, as its device keeps them: the camera's entry of the JSON file, the values
// the camera reported or the device settled while connecting, the per-device option overrides and the
// built-in defaults. Each setting has its own getter, which consults these sources in an order of its
// own; the event topic tables and their matching against incoming events live here too.
//
// The device's event parser derives from this class; it has no virtual operations and is never deleted
// through a pointer to it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_log.h"
#include "settings/camera_options.h"
#include "settings/config_source.h"
#include "settings/event_topics.h"
#include "settings/param_overrides.h"

namespace tessera::settings {

// Bits of AnalyticsCapabilities::mediaKind.
inline constexpr uint32_t kMediaKindMedia = 1;   // a Media (ver10) service address is known
inline constexpr uint32_t kMediaKindMedia2 = 2;  // a Media2 service address is known

// What the device learnt of the camera's media and analytics services; all zero until the analytics
// service answered. Attributes the camera left out count as false.
struct AnalyticsCapabilities {
  bool operator==(const AnalyticsCapabilities&) const = default;

  uint32_t mediaKind = 0;
  bool ruleSupport = false;
  bool analyticsModuleSupport = false;
  bool cellBasedSceneDescriptionSupported = false;
  bool ruleOptionsSupported = false;
  bool analyticsModuleOptionsSupported = false;
  bool supportedMetadata = false;
};

// The states of a motion topic and of an analytics topic as the matching operations give them.
enum TopicState : uint32_t {
  kTopicNoState = 0,
  kTopicActive = 1,
  kTopicInactive = 2,
  kTopicStateless = 3,  // an analytics topic without a state description
};

// The states of a digital input.
enum InputState : uint32_t { kInputNoState = 0, kInputOpen = 1, kInputClosed = 2 };

// The device's log function: a level and a finished text, which the device prefixes with the camera
// address.
using ConfigLog = std::function<void(host::LogLevel, const char*)>;

class CameraConfig {
 public:
  explicit CameraConfig(ConfigLog log);

  // ---- The JSON file ----

  // Loads the camera's entry from the default file in the working directory.
  bool Load(std::string_view manufacturer, std::string_view model);
  // Loads the camera's entry from the file at path, or from the default file when path is empty. True
  // when an entry was loaded, when none matched, or when manufacturer and model are both empty (which
  // only clears the JSON part); false when the file cannot be read or lacks its root object or section.
  bool LoadConfigFile(std::string_view manufacturer, std::string_view model, const std::string& path);
  // The same with the file's text in hand.
  bool LoadConfigText(std::string_view manufacturer, std::string_view model, std::string_view text);
  // Empties the JSON topic lists and discards the JsonCamera record and the JSON motion configuration;
  // the JsonDefault record stays.
  void ClearJsonConfig();

  // ---- Overrides, records and capabilities ----

  // The device sets them at each connect from its options.
  void SetParamOverrides(ParamOverrides overrides) { overrides_ = std::move(overrides); }
  const ParamOverrides& GetParamOverrides() const { return overrides_; }

  const CameraOptions& GetCameraOptions() const { return camera_; }
  void SetCameraOptions(const CameraOptions& options) { camera_ = options; }
  const std::optional<CameraOptions>& GetJsonDefaultOptions() const { return jsonDefault_; }
  const std::optional<CameraOptions>& GetJsonCameraOptions() const { return jsonCamera_; }

  void SetAnalyticsCapabilities(const AnalyticsCapabilities& capabilities) { capabilities_ = capabilities; }
  const AnalyticsCapabilities& GetAnalyticsCapabilities() const { return capabilities_; }

  // ---- Setters of the Camera record and the camera motion configuration ----

  void SetMotionEventType(EventType type) { camera_.motionEventType = type; }
  void SetInputEventType(EventType type) { camera_.inputEventType = type; }
  void SetCameraTransport(std::string transport) { camera_.transport = std::move(transport); }
  void SetAnalyticsConfigMethod(AnalyticsConfigMethod method) { camera_.analyticsConfigMethod = method; }
  // Copies the JSON entry's input event type into the Camera record when the entry sets one.
  void ApplyJsonInputEventType();
  void SetCameraMotionRuleName(std::string name);
  void SetCameraMotionModuleName(std::string name);
  // The JSON entry's motion configuration, when the entry has one.
  const std::optional<MotionConfiguration>& GetJsonMotionConfiguration() const { return jsonMotion_; }
  // Empties the camera topic lists, resets the Camera record and discards the camera motion configuration.
  void ClearCameraConfig();

  // ---- Getters, each with its own order of sources ----

  bool GetCreatePullPointWsaHeader() const;
  bool GetBackfillSupported() const;
  // Held to 10..30 s; a value outside gives the default 20.
  uint32_t GetPullPointRetryTimeout() const;
  uint32_t GetPullPointMessageLimit() const;
  bool GetPullPointXmlCanonical() const;
  bool PullPointUnsubscribeRequired() const;
  Sourced<EventType> GetMotionEventType() const;
  EventType GetInputEventType() const;
  int32_t GetProfileIndex() const;
  // The motion-on time-out when one of the records sets it.
  std::optional<uint32_t> GetMotionOnTimeout() const;
  uint32_t MotionOnTimeout() const;
  TopicMode GetTopicMode() const;
  bool AssumeAnalyticsConfigured() const;
  bool BackChannelAudioTcp() const;
  TunnelKeepAlive GetTunnelAlive() const;
  bool PreferMedia1() const;
  bool PreferGetCapabilities() const;
  Sourced<std::string> GetTransport() const;
  // Fills out with the JSON entry's list, else the camera's; leaves it as it was when both are empty.
  bool GetIgnoredMetadataElements(std::vector<std::string>& out) const;
  AnalyticsConfigMethod GetAnalyticsConfigMethod() const;
  std::optional<std::string> GetMotionRuleName() const;
  std::optional<std::string> GetMotionModuleName() const;
  MotionEngine GetMotionEngine() const;

  // ---- Event topic tables ----

  // Replace the camera's topics by those classified from its event properties.
  void SetMotionTopics(std::vector<MotionTopic> topics) { cameraMotionTopics_ = std::move(topics); }
  void SetInputTriggerTopics(std::vector<InputTriggerTopic> topics) { cameraInputTopics_ = std::move(topics); }
  void SetAnalyticsTopics(std::vector<AnalyticsTopic> topics) { cameraAnalyticsTopics_ = std::move(topics); }

  // Merges one topic into the camera's list; true when the list changed. While the JSON entry lists
  // topics of that kind, a topic it does not name is not added.
  bool AddMotionTopic(const MotionTopic& topic);
  bool AddInputTriggerTopic(const InputTriggerTopic& topic);
  void AppendInputTriggerTopic(InputTriggerTopic topic) { cameraInputTopics_.push_back(std::move(topic)); }

  // Rebuilds the sources of the first camera input-trigger topic from the camera's digital input tokens,
  // keeping the item name and type of its first source.
  void SetInputTriggerSources(const std::vector<std::string>& tokens);

  // After the camera's event properties were read: settles the event types and pull-point settings of
  // the Camera record, merges the JSON motion topics and configuration, and picks the motion engine.
  void MergeCameraConfig();

  bool HasMotionTopics() const { return !cameraMotionTopics_.empty(); }
  // The number of digital inputs to keep: 0 without JSON input-trigger topics, else count held to the
  // largest number of sources a JSON topic lists.
  uint32_t GetInputTriggerCount(uint32_t count) const;
  // The JSON analytics topics when the entry lists any, else the camera's.
  const std::vector<AnalyticsTopic>& ActiveAnalyticsTopics() const;

  const std::vector<MotionTopic>& JsonMotionTopics() const { return jsonMotionTopics_; }
  const std::vector<InputTriggerTopic>& JsonInputTriggerTopics() const { return jsonInputTopics_; }
  const std::vector<AnalyticsTopic>& JsonAnalyticsTopics() const { return jsonAnalyticsTopics_; }
  const std::vector<MotionTopic>& CameraMotionTopics() const { return cameraMotionTopics_; }
  const std::vector<InputTriggerTopic>& CameraInputTriggerTopics() const { return cameraInputTopics_; }

  // ---- Matching incoming events ----

  // Equal texts, or, when a record asks for loose matching, either text containing the other.
  bool AnalyticsTopicsMatch(std::string_view a, std::string_view b) const;
  bool EventTopicsMatch(std::string_view a, std::string_view b) const;

  // The state of the motion topic named by the path, judged by the data items (the last one of the
  // topic's data item name decides).
  TopicState GetMotionTopicState(std::span<const std::string> path, std::span<const EventItem> data) const;
  // The value of the first source item that the motion topic names.
  std::optional<std::string> MatchMotionSource(std::span<const std::string> path,
                                               std::span<const EventItem> sources) const;
  // The digital input (its position among the topic's sources) and its state; true when both were found.
  bool MatchInputTrigger(std::span<const std::string> path, std::span<const EventItem> sources,
                         std::span<const EventItem> data, InputState& state, int& index) const;
  // The state of the JSON analytics topic that matches the text; true when one produced a state.
  bool MatchAnalyticsTopic(std::string_view text, std::span<const EventItem> data, TopicState& state) const;
  bool IsAnalyticsTopic(std::string_view text) const;
  std::vector<EventMetadataDescriptor> GetAnalyticsTopicMetadata(std::string_view text) const;

 private:
  bool LoadEntry(std::string_view manufacturer, std::string_view model, std::string_view text);
  bool FailToLoad(const std::string& reason);
  void Log(host::LogLevel level, const std::string& text) const;
  // True when any record asks for the flag.
  bool AnyRecordSets(bool CameraOptions::*flag) const;

  std::vector<MotionTopic> jsonMotionTopics_;
  std::vector<InputTriggerTopic> jsonInputTopics_;
  std::vector<AnalyticsTopic> jsonAnalyticsTopics_;
  std::optional<CameraOptions> jsonDefault_;
  std::optional<CameraOptions> jsonCamera_;
  std::optional<MotionConfiguration> jsonMotion_;
  MotionEngine configuredMotionEngine_ = MotionEngine::kNone;  // kNone or kCell
  std::vector<MotionTopic> cameraMotionTopics_;
  std::vector<InputTriggerTopic> cameraInputTopics_;
  std::vector<AnalyticsTopic> cameraAnalyticsTopics_;
  // Exists from construction to destruction, so every getter whose sources end with the camera has a
  // value.
  CameraOptions camera_;
  std::optional<MotionConfiguration> cameraMotion_;
  MotionEngine motionEngine_ = MotionEngine::kNone;
  ParamOverrides overrides_;
  AnalyticsCapabilities capabilities_;
  ConfigLog log_;
};

}  // namespace tessera::settings
