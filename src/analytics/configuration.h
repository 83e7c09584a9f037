#pragma once
// The model of one video analytics configuration of a camera, as a stream holds it: what the camera
// supports (rule and module descriptions, rule options) and what it has configured (rules and modules by
// name). The stream's request chains fill it from the camera's answers, report it to the host and write
// its changed rules back; only the cell-motion and motion-region pairs are built, other types are
// recognised and left alone.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/items.h"

class tt__Config;
class tt__ItemList;
class tt__ConfigDescription;
class tt__RuleEngineConfiguration;
class tt__AnalyticsEngineConfiguration;
class tan__ConfigOptions;

namespace tessera::settings {
class CameraConfig;
}

namespace ov {

enum RuleType : uint32_t {
  kRuleInvalid = 0,
  kRuleCellMotionDetector = 1,
  kRuleMotionRegionDetector = 9,
  kRuleTypeCount = 14,
};

enum ModuleType : uint32_t {
  kModuleInvalid = 0,
  kModuleAudioEngine = 1,
  kModuleCellMotionEngine = 2,
  kModuleMotionRegionEngine = 3,
  kModuleAll = 14,  // only as a query value
};

enum OptionType : uint32_t { kOptionInvalid = 0, kOptionMotionRegionConfigOptions = 1 };

enum ChangeState : uint32_t { Fresh = 0, Confirmed = 1, Create = 2, Modify = 3, Delete = 4 };

// The table texts of the types ("tt_CellMotionDetector"); empty outside the tables.
std::string_view RuleTypeText(uint32_t type);
std::string_view ModuleTypeText(uint32_t type);
uint32_t RuleTypeFromName(std::string_view name);
uint32_t ModuleTypeFromName(std::string_view name);
// The engine type a rule type needs; 0 for none.
uint32_t ModuleTypeOfRule(uint32_t ruleType);

// The stream's picture size in pixels, which scales motion regions.
struct StreamPictureSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The stream's size as the host sees it, which places the cell grid in the host's mask.
struct VideoResolution {
  int32_t width = 0;
  int32_t height = 0;
};

// One supported rule or module type.
struct ConfigDescription {
  uint32_t type = 0;
  int32_t maxInstances = 1;
  bool fixed = false;
  std::vector<std::shared_ptr<ItemDescription>> parameters;
};
using RuleDescription = ConfigDescription;
using ModuleDescription = ConfigDescription;

// The item description of exactly that name, or null.
const ItemDescription* FindItemDescription(const ConfigDescription* description, std::string_view name);

struct RuleOptions {
  uint32_t optionType = kOptionMotionRegionConfigOptions;
  int32_t maxRegions = -1;
  bool disarmSupport = false;
};

class Module;

class Rule {
 public:
  Rule(AnalyticsConfiguration* owner, std::string name, uint32_t type)
      : owner(owner), name(std::move(name)), type(type) {}
  virtual ~Rule() = default;
  // Reads the camera's entry; true when something changed.
  virtual bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) = 0;
  // Fills the entry of a request; true when something was written.
  virtual bool Build(soap* context, OwnerList& owners, tt__Config& config) const = 0;

  AnalyticsConfiguration* owner;
  std::string name;
  uint32_t type;
  uint32_t changeState = Fresh;
  std::vector<std::unique_ptr<Item>> items;
};

class Module {
 public:
  Module(AnalyticsConfiguration* owner, std::string name, uint32_t type)
      : owner(owner), name(std::move(name)), type(type) {}
  virtual ~Module() = default;
  virtual bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) = 0;
  virtual bool Build(soap* context, OwnerList& owners, tt__Config& config) const = 0;

  AnalyticsConfiguration* owner;
  std::string name;
  uint32_t type;
  uint32_t changeState = Fresh;
  std::vector<std::unique_ptr<Item>> items;
};

std::vector<Item*> GetItems(const Rule& rule);
std::vector<Item*> GetItems(const Module& module);

// The engines' "Sensitivity": the first SimpleItem of that name, letter case ignored, updates the item of
// its exact name or adds one (1 for a text without an int32 number).
void LoadSensitivity(const AnalyticsConfiguration& configuration, const ModuleDescription& description,
                     const tt__ItemList& parameters, std::vector<std::unique_ptr<Item>>& items);

class AnalyticsConfiguration {
 public:
  AnalyticsConfiguration(tessera::settings::CameraConfig* cameraConfig, const StreamPictureSize* pictureSize,
                         std::string token, std::string name, VideoResolution videoResolution);
  AnalyticsConfiguration(const AnalyticsConfiguration&) = delete;
  AnalyticsConfiguration& operator=(const AnalyticsConfiguration&) = delete;

  // ---- Loaders of the camera's answers ----
  bool LoadSupportedRules(const tt__ConfigDescription* description);
  bool LoadSupportedModules(const tt__ConfigDescription* description);
  bool LoadRuleOptions(const tan__ConfigOptions* options);
  bool LoadRules(tessera::settings::CameraConfig* cameraConfig, const tt__RuleEngineConfiguration* rules);
  bool LoadModules(tessera::settings::CameraConfig* cameraConfig, const tt__AnalyticsEngineConfiguration* modules);

  // ---- Factories: empty for every type that is not built ----
  std::shared_ptr<Rule> CreateRule(tessera::settings::CameraConfig* cameraConfig, const tt__Config& config);
  std::unique_ptr<Module> CreateModule(tessera::settings::CameraConfig* cameraConfig, const tt__Config& config);

  // ---- Changes the stream makes ----
  void AddRule(std::shared_ptr<Rule> rule);
  void ReplaceRule(std::shared_ptr<Rule> rule);
  Rule* MarkRuleDeleted(const std::string& name);

  // ---- Lookups ----
  const RuleDescription* FindRuleDescription(uint32_t type) const;
  const ModuleDescription* FindModuleDescription(uint32_t type) const;
  const RuleOptions* FindRuleOptions(uint32_t type) const;
  Rule* FindRule(const std::string& name) const;
  Module* FindModule(const std::string& name) const;
  Module* FindModuleOfType(uint32_t type) const;
  std::vector<Rule*> RulesOfType(uint32_t type) const;
  std::vector<std::string> RuleNamesOfType(uint32_t type) const;
  std::vector<Rule*> AllRules() const;
  std::vector<Module*> ModulesOfType(uint32_t type) const;
  std::vector<Module*> ModulesOfTypeOrAll(uint32_t type) const;

  const std::string& Token() const { return token; }
  const std::string& Name() const { return name; }
  const VideoResolution& Resolution() const { return videoResolution; }
  const StreamPictureSize* PictureSize() const { return pictureSize; }
  tessera::settings::CameraConfig* Camera() const { return cameraConfig; }

 private:
  bool LoadDescription(std::unordered_map<uint32_t, std::unique_ptr<ConfigDescription>>& table, uint32_t type,
                       const tt__ConfigDescription& description, bool rules);
  bool RefreshDescription(ConfigDescription& stored, const tt__ConfigDescription& description, bool rules);

  std::string token;
  std::string name;
  std::unordered_map<uint32_t, std::unique_ptr<RuleDescription>> ruleDescriptions;
  std::unordered_map<uint32_t, std::unique_ptr<ModuleDescription>> moduleDescriptions;
  // Ordered maps: the host's motion elements pair with the rules by this order, which a re-read keeps.
  std::map<std::string, std::shared_ptr<Rule>> rules;
  std::unordered_map<uint32_t, std::shared_ptr<RuleOptions>> ruleOptions;
  VideoResolution videoResolution;
  std::map<std::string, std::unique_ptr<Module>> modules;
  tessera::settings::CameraConfig* cameraConfig;
  const StreamPictureSize* pictureSize;
};

}  // namespace ov
