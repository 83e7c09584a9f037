#include "analytics/configuration.h"

#include <cstring>

#include "analytics/cell_motion.h"
#include "analytics/motion_region.h"
#include "settings/camera_config.h"
#include "soapH.h"
#include "util/qname.h"
#include "util/strings.h"

namespace ov {

namespace {

constexpr std::string_view kRuleTypeTexts[] = {"Invalid",
                                               "tt_CellMotionDetector",
                                               "tt_CountAggregation",
                                               "tt_FaceDetector",
                                               "tt_FaceRecognition",
                                               "tt_FieldDetector",
                                               "tt_LicensePlateRecognition",
                                               "tt_LineDetector",
                                               "tt_LoiteringDetector",
                                               "tt_MotionRegionDetector",
                                               "tt_ObjectDetection",
                                               "tt_TamperDetector",
                                               "tt_TamperingDetection",
                                               "ttr_RadiometryTemperatureRule"};

constexpr std::string_view kModuleTypeTexts[] = {"Invalid",
                                                 "tt_AudioEngine",
                                                 "tt_CellMotionEngine",
                                                 "tt_MotionRegionEngine",
                                                 "tt_CountAggregationEngine",
                                                 "tt_FaceDetectorEngine",
                                                 "tt_FieldDetectorEngine",
                                                 "tt_FocusDetectorEngine",
                                                 "tt_GlobalSceneChangeEngine",
                                                 "tt_LineDetectorEngine",
                                                 "tt_TamperEngine",
                                                 "tt_TamperingEngine",
                                                 "ttr_RadiometryBox",
                                                 "ttr_RadiometrySpot",
                                                 "All"};

constexpr uint32_t kModuleOfRule[] = {0, 2, 4, 5, 0, 6, 0, 9, 0, 3, 0, 10, 11, 12};

std::string_view LocalAfterLastColon(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Underscored(std::string_view name) {
  std::string full(name);
  for (char& c : full) {
    if (c == ':') c = '_';
  }
  return full;
}

// A motion topic from one message description of a supported rule; none for an empty topic name.
std::optional<tessera::settings::MotionTopic> MessageTopic(const _tt__ConfigDescription_Messages& message) {
  std::string name(LocalAfterLastColon(message.ParentTopic));
  if (name.empty()) return std::nullopt;
  if (name.back() != '/') name += '/';
  tessera::settings::MotionTopic topic;
  topic.name = std::move(name);
  if (message.Source != nullptr) {
    for (const auto& item : message.Source->SimpleItemDescription) {
      if (item.Type == "tt:ReferenceToken") topic.sourceNames.push_back(item.Name);
    }
  }
  if (message.Data != nullptr) {
    for (const auto& item : message.Data->SimpleItemDescription) {
      const ItemType type = ItemTypeFromName(item.Type);
      if (type == kItemBoolean) {
        topic.dataName = item.Name;
        topic.onValue = "true";
        topic.offValue = "false";
      } else if (type == kItemInteger) {
        topic.dataName = item.Name;
        topic.onValue = "1";
        topic.offValue = "0";
      }
    }
  }
  return topic;
}

// Matches the answer's item descriptions of one kind against the stored ones of that kind.
template <typename Answer, typename Made>
int RefreshItems(std::vector<std::shared_ptr<ItemDescription>>& stored, const std::vector<Answer>& answer,
                 bool simple) {
  int changes = 0;
  for (const Answer& item : answer) {
    std::shared_ptr<ItemDescription> found;
    for (const auto& held : stored) {
      if (held->IsSimple() == simple && held->name == item.Name) {
        found = held;
        break;
      }
    }
    if (found) {
      found->stale = false;
      if (found->type != item.Type) {
        found->type = item.Type;
        ++changes;
      }
    } else {
      stored.push_back(std::make_shared<Made>(item.Name, item.Type));
      ++changes;
    }
  }
  return changes;
}

}  // namespace

std::string_view RuleTypeText(uint32_t type) { return type < std::size(kRuleTypeTexts) ? kRuleTypeTexts[type] : ""; }
std::string_view ModuleTypeText(uint32_t type) {
  return type < std::size(kModuleTypeTexts) ? kModuleTypeTexts[type] : "";
}

uint32_t RuleTypeFromName(std::string_view name) {
  const std::string_view local = LocalAfterLastColon(name);
  if (local == "CellMotionDetector") return kRuleCellMotionDetector;
  if (local == "MotionRegionDetector") return kRuleMotionRegionDetector;
  const std::string full = Underscored(name);
  for (uint32_t type = 2; type < std::size(kRuleTypeTexts); ++type) {
    if (full == kRuleTypeTexts[type]) return type;
  }
  return kRuleInvalid;
}

uint32_t ModuleTypeFromName(std::string_view name) {
  const std::string full = Underscored(name);
  if (full == "tt_AudioEngine") return kModuleAudioEngine;
  const std::string_view local = LocalAfterLastColon(name);
  if (std::string_view("tt_CellMotionEngine").find(local) != std::string_view::npos) return kModuleCellMotionEngine;
  if (std::string_view("tt_MotionRegionEngine").find(local) != std::string_view::npos) {
    return kModuleMotionRegionEngine;
  }
  for (const uint32_t type : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 13u, 11u}) {
    if (full == kModuleTypeTexts[type]) return type;
  }
  return kModuleInvalid;
}

uint32_t ModuleTypeOfRule(uint32_t ruleType) {
  return ruleType < std::size(kModuleOfRule) ? kModuleOfRule[ruleType] : kModuleInvalid;
}

const ItemDescription* FindItemDescription(const ConfigDescription* description, std::string_view name) {
  if (description == nullptr) return nullptr;
  for (const auto& item : description->parameters) {
    if (item->name == name) return item.get();
  }
  return nullptr;
}

std::vector<Item*> GetItems(const Rule& rule) {
  std::vector<Item*> out;
  for (const auto& item : rule.items) out.push_back(item.get());
  return out;
}

std::vector<Item*> GetItems(const Module& module) {
  std::vector<Item*> out;
  for (const auto& item : module.items) out.push_back(item.get());
  return out;
}

void LoadSensitivity(const AnalyticsConfiguration& configuration, const ModuleDescription& description,
                     const tt__ItemList& parameters, std::vector<std::unique_ptr<Item>>& items) {
  for (const auto& simple : parameters.SimpleItem) {
    if (!tessera::util::EqualsIgnoreCase(simple.Name, "Sensitivity")) continue;
    if (Item* held = FindItem<Item>(items, simple.Name)) {
      held->UpdateFromSimpleItem(configuration, FindItemDescription(&description, "Sensitivity"), simple);
    } else {
      items.push_back(
          std::make_unique<SimpleIntItem>(simple.Name, "xsd_integer", ParseInt32(simple.Value).value_or(1)));
    }
    return;
  }
}

AnalyticsConfiguration::AnalyticsConfiguration(tessera::settings::CameraConfig* cameraConfig,
                                               const StreamPictureSize* pictureSize, std::string token,
                                               std::string name, VideoResolution videoResolution)
    : token(std::move(token)),
      name(std::move(name)),
      videoResolution(videoResolution),
      cameraConfig(cameraConfig),
      pictureSize(pictureSize) {}

bool AnalyticsConfiguration::RefreshDescription(ConfigDescription& stored, const tt__ConfigDescription& description,
                                                bool rulesForm) {
  int changes = 0;
  if (description.Parameters != nullptr) {
    for (const auto& item : stored.parameters) item->stale = true;
    changes += RefreshItems<_tt__ItemListDescription_SimpleItemDescription, SimpleItemDescription>(
        stored.parameters, description.Parameters->SimpleItemDescription, true);
    changes += RefreshItems<_tt__ItemListDescription_ElementItemDescription, ElementItemDescription>(
        stored.parameters, description.Parameters->ElementItemDescription, false);
    std::erase_if(stored.parameters, [](const auto& item) { return item->stale; });
  }
  if (rulesForm && cameraConfig != nullptr) {
    for (const auto& message : description.Messages) {
      if (const auto topic = MessageTopic(message); topic && cameraConfig->AddMotionTopic(*topic)) ++changes;
    }
  }
  return description.Parameters != nullptr && changes > 0;
}

bool AnalyticsConfiguration::LoadDescription(std::unordered_map<uint32_t, std::unique_ptr<ConfigDescription>>& table,
                                             uint32_t type, const tt__ConfigDescription& description, bool rulesForm) {
  if (type == 0) return false;
  auto found = table.find(type);
  if (found != table.end()) return RefreshDescription(*found->second, description, rulesForm);
  auto made = std::make_unique<ConfigDescription>();
  made->type = type;
  if (description.maxInstances != nullptr) made->maxInstances = ParseInt32(*description.maxInstances).value_or(1);
  made->fixed = description.fixed != nullptr && *description.fixed;
  RefreshDescription(*made, description, rulesForm);
  table[type] = std::move(made);
  return true;
}

bool AnalyticsConfiguration::LoadSupportedRules(const tt__ConfigDescription* description) {
  if (description == nullptr) return false;
  return LoadDescription(ruleDescriptions, RuleTypeFromName(description->Name), *description, true);
}

bool AnalyticsConfiguration::LoadSupportedModules(const tt__ConfigDescription* description) {
  if (description == nullptr) return false;
  return LoadDescription(moduleDescriptions, ModuleTypeFromName(description->Name), *description, false);
}

bool AnalyticsConfiguration::LoadRuleOptions(const tan__ConfigOptions* options) {
  if (options == nullptr) return false;
  auto stored = ruleOptions.find(kRuleMotionRegionDetector);
  std::shared_ptr<RuleOptions> target;
  if (stored != ruleOptions.end()) {
    target = stored->second;
  } else {
    if (options->Name != "MotionRegion" || FindRuleDescription(kRuleMotionRegionDetector) == nullptr) return false;
    target = std::make_shared<RuleOptions>();
  }
  bool read = false;
  // The binding keeps the option's first element: either the limits themselves or, as the schema has it,
  // the MotionRegionConfigOptions element around them.
  const soap_dom_element* first = &options->__any;
  if (first->name != nullptr && tessera::util::QNameLocalPart(first->name) == "MotionRegionConfigOptions") {
    first = first->elts;
  }
  for (const soap_dom_element* element = first; element != nullptr; element = element->next) {
    if (element->name == nullptr) continue;
    const std::string_view local = tessera::util::QNameLocalPart(element->name);
    const std::string_view text = element->text != nullptr ? element->text : "";
    if (local == "MaxRegions") {
      // A text that is no number leaves the limit as it was.
      if (const auto value = ParseInt32(text)) {
        target->maxRegions = *value;
        read = true;
      }
    } else if (local == "DisarmSupport") {
      target->disarmSupport = text == "true";
      read = true;
    }
  }
  if (read && stored == ruleOptions.end()) ruleOptions[kRuleMotionRegionDetector] = target;
  return read;
}

std::shared_ptr<Rule> AnalyticsConfiguration::CreateRule(tessera::settings::CameraConfig* camera,
                                                         const tt__Config& config) {
  const uint32_t ruleType = RuleTypeFromName(config.Type);
  if (FindRuleDescription(ruleType) == nullptr) return nullptr;
  Module* module = FindModuleOfType(ModuleTypeOfRule(ruleType));
  if (ruleType == kRuleCellMotionDetector) {
    auto rule = std::make_shared<CellMotionDetectorRule>(this, config.Name);
    rule->module = dynamic_cast<CellMotionDetectorEngine*>(module);
    if (camera != nullptr) camera->SetCameraMotionRuleName(config.Name);
    return rule;
  }
  if (ruleType == kRuleMotionRegionDetector) {
    auto rule = std::make_shared<MotionRegionDetectorRule>(this, config.Name);
    rule->module = dynamic_cast<MotionRegionDetectorEngine*>(module);
    return rule;
  }
  return nullptr;
}

std::unique_ptr<Module> AnalyticsConfiguration::CreateModule(tessera::settings::CameraConfig* camera,
                                                             const tt__Config& config) {
  const uint32_t moduleType = ModuleTypeFromName(config.Type);
  if (moduleType == kModuleInvalid) return nullptr;
  if (FindModuleDescription(moduleType) == nullptr) {
    auto made = std::make_unique<ModuleDescription>();
    made->type = moduleType;
    made->fixed = true;
    moduleDescriptions[moduleType] = std::move(made);
  }
  std::unique_ptr<Module> module;
  if (moduleType == kModuleCellMotionEngine) {
    module = std::make_unique<CellMotionDetectorEngine>(this, config.Name);
  } else if (moduleType == kModuleMotionRegionEngine) {
    module = std::make_unique<MotionRegionDetectorEngine>(this, config.Name);
  } else {
    return nullptr;
  }
  if (camera != nullptr) camera->SetCameraMotionModuleName(config.Name);
  return module;
}

bool AnalyticsConfiguration::LoadRules(tessera::settings::CameraConfig* camera,
                                       const tt__RuleEngineConfiguration* configuration) {
  if (configuration == nullptr) return false;
  bool changed = false;
  for (const tt__Config* config : configuration->Rule) {
    if (config == nullptr) continue;
    if (auto found = rules.find(config->Name); found != rules.end()) {
      changed |= found->second->Load(*this, *config);
      found->second->changeState = Confirmed;
      continue;
    }
    std::shared_ptr<Rule> rule = CreateRule(camera, *config);
    if (rule && rule->Load(*this, *config)) {
      rules[config->Name] = std::move(rule);
      changed = true;
    }
  }
  std::erase_if(rules, [](const auto& entry) { return entry.second->changeState == Delete; });
  return changed;
}

bool AnalyticsConfiguration::LoadModules(tessera::settings::CameraConfig* camera,
                                         const tt__AnalyticsEngineConfiguration* configuration) {
  if (configuration == nullptr) return false;
  bool changed = false;
  for (const tt__Config* config : configuration->AnalyticsModule) {
    if (config == nullptr) continue;
    if (auto found = modules.find(config->Name); found != modules.end()) {
      changed |= found->second->Load(*this, *config);
      continue;
    }
    std::unique_ptr<Module> module = CreateModule(camera, *config);
    if (!module) continue;
    module->Load(*this, *config);
    modules[config->Name] = std::move(module);
    changed = true;
  }
  return changed;
}

void AnalyticsConfiguration::AddRule(std::shared_ptr<Rule> rule) {
  rule->changeState = Create;
  rules.try_emplace(rule->name, std::move(rule));
}

void AnalyticsConfiguration::ReplaceRule(std::shared_ptr<Rule> rule) {
  rule->changeState = Modify;
  if (auto found = rules.find(rule->name); found != rules.end()) found->second = std::move(rule);
}

Rule* AnalyticsConfiguration::MarkRuleDeleted(const std::string& ruleName) {
  auto found = rules.find(ruleName);
  if (found == rules.end()) return nullptr;
  found->second->changeState = Delete;
  return found->second.get();
}

const RuleDescription* AnalyticsConfiguration::FindRuleDescription(uint32_t type) const {
  auto found = ruleDescriptions.find(type);
  return found == ruleDescriptions.end() ? nullptr : found->second.get();
}

const ModuleDescription* AnalyticsConfiguration::FindModuleDescription(uint32_t type) const {
  auto found = moduleDescriptions.find(type);
  return found == moduleDescriptions.end() ? nullptr : found->second.get();
}

const RuleOptions* AnalyticsConfiguration::FindRuleOptions(uint32_t type) const {
  auto found = ruleOptions.find(type);
  return found == ruleOptions.end() ? nullptr : found->second.get();
}

Rule* AnalyticsConfiguration::FindRule(const std::string& ruleName) const {
  auto found = rules.find(ruleName);
  return found == rules.end() ? nullptr : found->second.get();
}

Module* AnalyticsConfiguration::FindModule(const std::string& moduleName) const {
  auto found = modules.find(moduleName);
  return found == modules.end() ? nullptr : found->second.get();
}

Module* AnalyticsConfiguration::FindModuleOfType(uint32_t type) const {
  for (const auto& [key, module] : modules) {
    if (module->type == type) return module.get();
  }
  return nullptr;
}

std::vector<Rule*> AnalyticsConfiguration::RulesOfType(uint32_t type) const {
  std::vector<Rule*> out;
  for (const auto& [key, rule] : rules) {
    if (rule->type == type) out.push_back(rule.get());
  }
  return out;
}

std::vector<std::string> AnalyticsConfiguration::RuleNamesOfType(uint32_t type) const {
  std::vector<std::string> out;
  for (const auto& [key, rule] : rules) {
    if (rule->type == type) out.push_back(key);
  }
  return out;
}

std::vector<Rule*> AnalyticsConfiguration::AllRules() const {
  std::vector<Rule*> out;
  for (const auto& [key, rule] : rules) out.push_back(rule.get());
  return out;
}

std::vector<Module*> AnalyticsConfiguration::ModulesOfType(uint32_t type) const {
  std::vector<Module*> out;
  for (const auto& [key, module] : modules) {
    if (module->type == type) out.push_back(module.get());
  }
  return out;
}

std::vector<Module*> AnalyticsConfiguration::ModulesOfTypeOrAll(uint32_t type) const {
  if (type != kModuleAll) return ModulesOfType(type);
  std::vector<Module*> out;
  for (const auto& [key, module] : modules) out.push_back(module.get());
  return out;
}

}  // namespace ov
