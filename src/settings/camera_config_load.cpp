// Loading the camera's entry of the JSON file into the JSON part of its settings.

#include "settings/camera_config.h"
#include "settings/camera_json_file.h"
#include "settings/config_item.h"
#include "settings/json_lookup.h"
#include "settings/strict_json.h"

namespace tessera::settings {
namespace {

// The "name" strings of the objects of a "source" array.
std::vector<std::string> SourceNames(const Json& topic) {
  std::vector<std::string> names;
  if (const Json* sources = ArrayMember(topic, "source")) {
    for (const Json& source : *sources) {
      if (const std::string* name = StringMember(source, "name")) names.push_back(*name);
    }
  }
  return names;
}

const Json* Topics(const Json& item, std::string_view kind) {
  const Json* group = ObjectMember(item, kind);
  return group != nullptr ? ArrayMember(*group, "topic") : nullptr;
}

std::vector<MotionTopic> ReadMotionTopics(const Json& item) {
  std::vector<MotionTopic> topics;
  const Json* elements = Topics(item, "motion");
  if (elements == nullptr) return topics;
  for (const Json& element : *elements) {
    const std::string* name = StringMember(element, "name");
    const Json* data = ObjectMember(element, "data");
    // A motion topic is useless without the data item that carries its state.
    if (name == nullptr || data == nullptr) continue;
    topics.push_back({*name, StringOrEmpty(*data, "name"), StringOrEmpty(*data, "on"), StringOrEmpty(*data, "off"),
                      SourceNames(element)});
  }
  return topics;
}

std::optional<MotionConfiguration> ReadMotionConfiguration(const Json& item) {
  const Json* motion = ObjectMember(item, "motion");
  const Json* configuration = motion != nullptr ? ObjectMember(*motion, "configuration") : nullptr;
  if (configuration == nullptr) return std::nullopt;
  MotionConfiguration names;
  if (const Json* module = ObjectMember(*configuration, "analytics")) {
    if (const std::string* name = StringMember(*module, "name")) names.moduleName = *name;
  }
  if (const Json* rule = ObjectMember(*configuration, "rule")) {
    if (const std::string* name = StringMember(*rule, "name")) names.ruleName = *name;
  }
  return names;
}

std::vector<InputTriggerTopic> ReadInputTriggerTopics(const Json& item) {
  std::vector<InputTriggerTopic> topics;
  const Json* elements = Topics(item, "input trigger");
  if (elements == nullptr) return topics;
  for (const Json& element : *elements) {
    const std::string* name = StringMember(element, "name");
    if (name == nullptr) continue;
    InputTriggerTopic& topic = topics.emplace_back();
    topic.name = *name;
    if (const Json* data = ObjectMember(element, "data")) {
      topic.dataName = StringOrEmpty(*data, "name");
      topic.openValue = StringOrEmpty(*data, "open");
      topic.closeValue = StringOrEmpty(*data, "close");
    }
    if (const Json* sources = ArrayMember(element, "source")) {
      for (const Json& source : *sources) {
        const std::string* sourceName = StringMember(source, "name");
        const std::string* value = StringMember(source, "value");
        if (sourceName != nullptr && value != nullptr) topic.sources.push_back({*sourceName, *value, {}});
      }
    }
  }
  return topics;
}

// A topic without its own "analytics_metadata" offers the keys that the entry's options list.
std::vector<AnalyticsTopic> ReadAnalyticsTopics(const Json& item,
                                                const std::vector<EventMetadataDescriptor>& entryMetadata) {
  std::vector<AnalyticsTopic> topics;
  const Json* elements = Topics(item, "analytics");
  if (elements == nullptr) return topics;
  for (const Json& element : *elements) {
    const std::string* name = StringMember(element, "name");
    // An empty name would become "/", which a loose comparison finds inside every topic.
    if (name == nullptr || name->empty()) continue;
    AnalyticsTopic& topic = topics.emplace_back();
    topic.name = name->ends_with('/') ? *name : *name + "/";
    if (const std::string* mode = StringMember(element, "topic-mode")) topic.mode = ParseTopicMode(*mode);
    if (const Json* data = ObjectMember(element, "data")) {
      topic.dataName = StringOrEmpty(*data, "name");
      topic.onValue = StringOrEmpty(*data, "on");
      topic.offValue = StringOrEmpty(*data, "off");
    }
    topic.sourceNames = SourceNames(element);
    const Json* metadata = ArrayMember(element, "analytics_metadata");
    topic.metadata = metadata != nullptr ? ParseAnalyticsMetadata(*metadata) : entryMetadata;
  }
  return topics;
}

}  // namespace

bool CameraConfig::Load(std::string_view manufacturer, std::string_view model) {
  return LoadConfigFile(manufacturer, model, std::string());
}

bool CameraConfig::LoadConfigFile(std::string_view manufacturer, std::string_view model, const std::string& path) {
  ClearJsonConfig();
  if (manufacturer.empty() && model.empty()) return true;
  std::string error;
  const std::optional<std::string> text = ReadConfigFileText(path.empty() ? kDefaultConfigFileName : path, error);
  if (!text) return FailToLoad(error);
  return LoadEntry(manufacturer, model, *text);
}

bool CameraConfig::LoadConfigText(std::string_view manufacturer, std::string_view model, std::string_view text) {
  ClearJsonConfig();
  if (manufacturer.empty() && model.empty()) return true;
  return LoadEntry(manufacturer, model, text);
}

void CameraConfig::ClearJsonConfig() {
  jsonMotionTopics_.clear();
  jsonInputTopics_.clear();
  jsonAnalyticsTopics_.clear();
  jsonCamera_.reset();
  jsonMotion_.reset();
}

bool CameraConfig::FailToLoad(const std::string& reason) {
  if (!reason.empty()) Log(host::kLog50, reason);
  Log(host::kLog50, "Unable to load onvif config file");
  return false;
}

bool CameraConfig::LoadEntry(std::string_view manufacturer, std::string_view model, std::string_view text) {
  std::string error;
  const std::optional<Json> document = ParseStrictJson(text, error);
  if (!document) return FailToLoad(error);
  if (!document->is_object()) {
    Log(host::kLog50, "Parsing failed to get root object from onvif config file");
    return false;
  }
  const std::string* owner = StringMember(*document, "owner");
  const Json* section = owner != nullptr ? ObjectMember(*document, *owner) : nullptr;
  if (section == nullptr) {
    Log(host::kLog50,
        "Parsing failed to get a owner from onvif config file. Skipping further processing of config file");
    return false;
  }

  const Json* globals = ObjectMember(*section, "globals");
  if (globals != nullptr) {
    jsonDefault_.emplace();
    ParseCameraOptions(*globals, *jsonDefault_);
  }

  const Json* item = ChooseConfigItem(ArrayMember(*section, "items"), manufacturer, model);
  if (item == nullptr) {
    Log(host::kLog50, "Parsing failed to get an entry for the specific camera [" + std::string(manufacturer) +
                          "] model [" + std::string(model) + "] from onvif config file");
    return true;
  }

  jsonMotionTopics_ = ReadMotionTopics(*item);
  jsonMotion_ = ReadMotionConfiguration(*item);
  jsonInputTopics_ = ReadInputTriggerTopics(*item);

  // The entry's options win over the globals.
  jsonCamera_.emplace();
  if (globals != nullptr) ParseCameraOptions(*globals, *jsonCamera_);
  if (const Json* options = ObjectMember(*item, "options")) ParseCameraOptions(*options, *jsonCamera_);

  jsonAnalyticsTopics_ = ReadAnalyticsTopics(*item, jsonCamera_->analyticsMetadata);
  return true;
}

}  // namespace tessera::settings
