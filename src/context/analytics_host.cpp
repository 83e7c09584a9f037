// The stream's motion settings in the host documents: the model's cell masks or motion regions written
// into the channel element, and the host's changes of them turned into model changes and camera writes.
#include <algorithm>

#include <tinyxml.h>

#include "analytics/cell_motion.h"
#include "analytics/motion_region.h"
#include "context/context.h"
#include "settings/camera_config.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
using settings::AnalyticsConfigMethod;
using settings::MotionEngine;
using Names = std::vector<std::string>;
constexpr const char* kTokenParam = "VideoAnalyticsConfigToken";
constexpr const char* kNamesParam = "RuleNames";
constexpr const char* kMasksParam = "MotionByteMask";
// On the host's scale of 1 to 100.
constexpr int kDefaultRegionSensitivity = 50;
constexpr int kDefaultCellSensitivity = 5;

// A missing or unreadable attribute leaves value as it was, so callers put their default in first
// and may ignore the result.
bool QueryInt(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// The camera's sensitivity in the host's steps of 1 to 10.
int HostSensitivityStep(int32_t value) {
  if (value < 10) return 1;
  if (value >= 110) return 10;
  // Whole division: 55 gives 5, and 100 to 109 give 10. The two checks above keep the result
  // within 1 to 10.
  return value / 10;
}

// The smallest free "Region_<n>" up to the limit; the limit's own name when all are taken.
std::string FreeRegionName(const ov::AnalyticsConfiguration& model, int32_t limit) {
  if (limit <= 0) return "Region_";
  const Names taken = model.RuleNamesOfType(ov::kRuleMotionRegionDetector);
  // With Region_1 and Region_3 taken and a limit of 4, the result is Region_2.
  for (int32_t n = 1; n <= limit; ++n) {
    const std::string name = "Region_" + std::to_string(n);
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
  return "Region_" + std::to_string(limit);
}

}  // namespace

// Writes regions or cells, whichever the configured engine names, and only if the camera describes
// the matching rule type. Regions return true even when no rule exists, because their limits are
// written anyway; cells need at least one module and one rule. A false result on the cell path can
// still leave MotionOptions in the channel.
bool Context::WriteHostMotionSettings(TiXmlElement& channel) const {
  if (!m_analyticsModel || !HasMotionSource() || !IsPrimary()) return false;
  const ov::AnalyticsConfiguration& model = *m_analyticsModel;
  const MotionEngine engine = device.Config().GetMotionEngine();
  const ov::RuleDescription* regions = model.FindRuleDescription(ov::kRuleMotionRegionDetector);
  if (regions != nullptr && engine == MotionEngine::kRegion) {
    channel.SetAttribute("MotionWindows", regions->maxInstances);
    channel.SetAttribute("MotionIncludeOnly", "1");
    auto* options = channel.LinkEndChild(new TiXmlElement("MotionOptions"))->ToElement();
    const ov::RuleOptions* limits = model.FindRuleOptions(ov::kRuleMotionRegionDetector);
    // A maxRegions of -1 means that no limit was given, and the number of rule instances stands in
    // for it.
    options->SetAttribute("IncludeWindows",
                          limits != nullptr && limits->maxRegions != -1 ? limits->maxRegions : regions->maxInstances);
    options->SetAttribute("ExcludeWindows", 0);
    auto* option = options->LinkEndChild(new TiXmlElement("Option"))->ToElement();
    option->SetAttribute("Name", "Sensitivity");
    option->SetAttribute("Min", "1");
    option->SetAttribute("Max", "100");
    option->SetAttribute("CanDisable", 0);
    for (const ov::Rule* rule : model.RulesOfType(ov::kRuleMotionRegionDetector)) {
      // A rule marked as deleted can still be in the model and must not show up at the host again.
      if (rule->changeState == ov::Delete) continue;
      for (const auto& item : rule->items)
        item->WriteHostXml(model, ov::FindItemDescription(regions, item->name), channel);
    }
    return true;
  }
  if (model.FindRuleDescription(ov::kRuleCellMotionDetector) == nullptr || engine != MotionEngine::kCell) return false;
  const std::vector<ov::Module*> modules = model.ModulesOfTypeOrAll(ov::kModuleCellMotionEngine);
  const std::vector<ov::Rule*> rules = model.RulesOfType(ov::kRuleCellMotionDetector);
  if (modules.empty() || rules.empty()) return false;
  // Only 90 and 270 degrees exchange the grid's rows and columns; a half turn keeps its shape.
  const bool quarterTurn = (sourceSummary.rotation == kRotationOn || sourceSummary.rotation == kRotationAuto) &&
                           (sourceSummary.degree == 90 || sourceSummary.degree == 270);
  bool wrote = false;
  for (std::size_t k = 0; k < rules.size(); ++k) {
    // Rules and modules are paired by position, and rules beyond the last module share that one:
    // with three rules and one module, all three read module 0.
    const auto* engineModule =
        dynamic_cast<const ov::CellMotionDetectorEngine*>(modules[std::min(k, modules.size() - 1)]);
    auto* rule = dynamic_cast<ov::CellMotionDetectorRule*>(rules[k]);
    if (rule == nullptr) continue;
    ov::CellMotionMaskItem* mask = rule->MaskItem();
    if (mask != nullptr) mask->SetQuarterTurn(quarterTurn);
    // -1 stands for an unknown sensitivity, for which no attribute is written.
    const int32_t sensitivity = engineModule != nullptr ? engineModule->GetSensitivity() : -1;
    // The first rule goes into the channel element itself and each later one into a Motion child.
    // ApplyHostCells reads the same layout back by position, so the two have to change together.
    if (k == 0) {
      auto* options = channel.LinkEndChild(new TiXmlElement("MotionOptions"))->ToElement();
      options->SetAttribute("MaskWindows", static_cast<int>(rules.size()));
      if (sensitivity != -1) channel.SetAttribute("Sensitivity", HostSensitivityStep(sensitivity));
      if (mask != nullptr) mask->WriteHostXml(model, nullptr, channel);
      wrote = sensitivity != -1 || mask != nullptr;
    } else if (rule->changeState != ov::Delete) {
      auto* motion = channel.LinkEndChild(new TiXmlElement("Motion"))->ToElement();
      if (sensitivity != -1) motion->SetAttribute("Sensitivity", HostSensitivityStep(sensitivity));
      if (mask != nullptr) mask->WriteHostMask(model, nullptr, *motion);
    }
  }
  return wrote;
}

// Chooses between regions and cells by the same two tests as WriteHostMotionSettings, so that a
// document is read in the form in which it was written. Restored settings and a disabled device
// change neither the model nor the camera.
bool Context::ApplyHostMotionSettings(const TiXmlElement& channel, bool restored) {
  if (!m_analyticsModel || restored || !device.IsEnabled() || !HasMotionSource() || !IsPrimary()) return false;
  const MotionEngine engine = device.Config().GetMotionEngine();
  if (m_analyticsModel->FindRuleDescription(ov::kRuleMotionRegionDetector) != nullptr &&
      engine == MotionEngine::kRegion) {
    return ApplyHostRegions(channel);
  }
  if (m_analyticsModel->FindRuleDescription(ov::kRuleCellMotionDetector) != nullptr && engine == MotionEngine::kCell) {
    return ApplyHostCells(channel);
  }
  return false;
}

// The result is null when MakeRequest yields no call, so a caller that adds parameters of its own
// has to test it first.
std::shared_ptr<SoapCall> Context::RuleWrite(SoapCallKind kind, const Names& names) {
  auto call = MakeRequest(kind);
  if (call) {
    call->Set(kTokenParam, m_analyticsConfigToken);
    call->Set(kNamesParam, names);
  }
  return call;
}

// Pairs Motion elements with region rules by position, not by name: the first usable element
// replaces the first rule, elements beyond the last rule add new ones, and rules left over are
// deleted. The model is changed first; the requests are then drawn from each rule's changeState.
bool Context::ApplyHostRegions(const TiXmlElement& channel) {
  ov::AnalyticsConfiguration& model = *m_analyticsModel;
  // Regions are placed in picture pixels: without a picture size there is nothing to place them in.
  if (analyticsPicture.width <= 1 || analyticsPicture.height <= 1) return false;
  const ov::RuleDescription* description = model.FindRuleDescription(ov::kRuleMotionRegionDetector);
  const int32_t limit = description != nullptr ? description->maxInstances : 0;
  std::size_t count = 0;
  for (const TiXmlElement* motion = channel.FirstChildElement("Motion"); motion != nullptr;
       motion = motion->NextSiblingElement("Motion")) {
    int sensitivity = kDefaultRegionSensitivity;
    QueryInt(*motion, "Sensitivity", sensitivity);
    ov::HostRectangle rectangle;
    if (!QueryInt(*motion, "Left", rectangle.left) || !QueryInt(*motion, "Top", rectangle.top) ||
        !QueryInt(*motion, "Right", rectangle.right) || !QueryInt(*motion, "Bottom", rectangle.bottom)) {
      // A skipped element is not counted, so the next usable one takes its place in the pairing.
      continue;
    }
    // 50 becomes 0.5, and a value outside 1 to 100 becomes 0.
    const float value = sensitivity >= 1 && sensitivity <= 100 ? static_cast<float>(sensitivity) / 100.0f : 0.0f;
    const auto polygon = ov::MakeRectanglePolygon(rectangle, analyticsPicture);
    if (!polygon) continue;
    const ov::MotionRegionDetectorItem item = ov::MakeMotionRegionItem(value, *polygon);
    // Read anew for each element, because AddRule in an earlier round may have made the list
    // longer.
    const Names names = model.RuleNamesOfType(ov::kRuleMotionRegionDetector);
    const std::string name = count < names.size() ? names[count] : FreeRegionName(model, limit);
    auto rule = std::make_shared<ov::MotionRegionDetectorRule>(&model, name);
    // The cast gives null if the model has no such engine, and the rule is then left without a
    // module.
    rule->module = dynamic_cast<ov::MotionRegionDetectorEngine*>(model.FindModuleOfType(ov::kModuleMotionRegionEngine));
    rule->SetRegionItem(item);
    if (count < names.size()) {
      model.ReplaceRule(std::move(rule));
    } else {
      model.AddRule(std::move(rule));
    }
    ++count;
  }
  // With any other method, a changed rule is deleted and created again under its own name.
  const bool modifyInPlace = device.Config().GetAnalyticsConfigMethod() == AnalyticsConfigMethod::kOwnChoice;
  Names deletes;
  Names creates;
  Names modifies;
  std::size_t j = 0;
  for (ov::Rule* rule : model.RulesOfType(ov::kRuleMotionRegionDetector)) {
    // The first count rules were paired with an element. With two elements and four rules, the
    // third and fourth are deleted; with no usable element, all of them are.
    if (j++ >= count) {
      deletes.push_back(rule->name);
      model.MarkRuleDeleted(rule->name);
      continue;
    }
    switch (rule->changeState) {
      case ov::Modify:
        if (modifyInPlace) {
          modifies.push_back(rule->name);
        } else {
          deletes.push_back(rule->name);
          creates.push_back(rule->name);
        }
        break;
      case ov::Delete:
        deletes.push_back(rule->name);
        break;
      case ov::Create:
        creates.push_back(rule->name);
        break;
      default:
        break;
    }
  }
  bool changed = false;
  // The order matters: a rule that is in both lists has to be gone from the camera before it is
  // created again under the same name.
  for (const auto& [kind, names] : {std::pair{K::TanreDeleteRules, &deletes}, std::pair{K::TanreCreateRules, &creates},
                                    std::pair{K::TanreModifyRules, &modifies}}) {
    if (names->empty()) continue;
    QueueSoapCall(RuleWrite(kind, *names));
    changed = true;
  }
  // Queued after the writes, and also when there were none.
  QueueSoapCall(AnalyticsReread());
  return changed;
}

// Takes the host's masks and sensitivities into the model, then writes them in the way the
// device's configuration selects. names, cells and sensitivities are filled in rule order, and the
// requests rely on that order. The result tells whether the model was changed or a module write
// was queued, not whether the camera accepted anything.
bool Context::ApplyHostCells(const TiXmlElement& channel) {
  ov::AnalyticsConfiguration& model = *m_analyticsModel;
  const Names ruleNames = model.RuleNamesOfType(ov::kRuleCellMotionDetector);
  if (ruleNames.empty()) return false;
  int channelSensitivity = kDefaultCellSensitivity;
  const bool sensitivityGiven = QueryInt(channel, "Sensitivity", channelSensitivity);
  Names names;
  Names cells;
  std::vector<int> sensitivities;
  bool changed = false;
  // Without a Mask no rule is touched and names stays empty, which rules out every rule write that
  // uses it; a sensitivity alone can still reach the modules below.
  if (const char* maskText = channel.Attribute("Mask")) {
    names.push_back(ruleNames.front());
    // A rule without cells of its own (no grid from its engine) has no value to write: its list stays
    // short, and no rule request goes out that would clear the camera's cells.
    if (auto* rule = dynamic_cast<ov::CellMotionDetectorRule*>(model.FindRule(ruleNames.front()))) {
      if (rule->SetCellsFromHostMask(maskText)) cells.push_back(rule->GetActiveCells());
      rule->changeState = ov::Modify;
      changed = true;
    }
    if (auto* engine = dynamic_cast<ov::CellMotionDetectorEngine*>(model.FindModule(ruleNames.front()))) {
      engine->SetSensitivity(channelSensitivity);
      engine->changeState = ov::Modify;
      sensitivities.push_back(channelSensitivity);
      changed = true;
    }
    // The children are matched in order with the second and later rules. When they run out, motion
    // stays null and each remaining rule gets all its cells active and the default sensitivity.
    const TiXmlElement* motion = channel.FirstChildElement("Motion");
    for (std::size_t k = 1; k < ruleNames.size(); ++k) {
      const char* text = motion != nullptr ? motion->Attribute("Mask") : nullptr;
      int sensitivity = kDefaultCellSensitivity;
      if (motion != nullptr) QueryInt(*motion, "Sensitivity", sensitivity);
      names.push_back(ruleNames[k]);
      sensitivities.push_back(sensitivity);
      if (auto* rule = dynamic_cast<ov::CellMotionDetectorRule*>(model.FindRule(ruleNames[k]))) {
        const bool held = text != nullptr ? rule->SetCellsFromHostMask(text) : rule->SetAllCellsActive();
        rule->changeState = ov::Modify;
        if (held) cells.push_back(rule->GetActiveCells());
      }
      changed = true;
      if (motion != nullptr) motion = motion->NextSiblingElement("Motion");
    }
  }
  // Names and masks are matched by position in the request, so one missing mask would shift the
  // others: three names with two masks send nothing.
  const bool rulesWritable = !cells.empty() && cells.size() == names.size();
  switch (device.Config().GetAnalyticsConfigMethod()) {
    case AnalyticsConfigMethod::kOwnChoice: {
      bool modulesChanged = false;
      if (sensitivityGiven || !sensitivities.empty()) {
        std::size_t n = 0;
        for (ov::Module* module : model.ModulesOfTypeOrAll(ov::kModuleCellMotionEngine)) {
          if (auto* engine = dynamic_cast<ov::CellMotionDetectorEngine*>(module)) {
            // Engines past the end of the list take the channel's value: with sensitivities 7 and
            // 3 and three engines, the third gets the channel's.
            engine->SetSensitivity(n < sensitivities.size() ? sensitivities[n] : channelSensitivity);
            engine->changeState = ov::Modify;
            modulesChanged = true;
          }
          ++n;
        }
      }
      if (modulesChanged) {
        // One request after the loop, however many engines were changed.
        QueueSoapCall(MakeRequest(K::TanaeModifyAnalyticsModules));
        changed = true;
      }
      if (rulesWritable) {
        // Tested here because the masks are added to the call before it is queued.
        if (auto call = RuleWrite(K::TanreModifyCellMotionRules, names)) {
          call->Set(kMasksParam, cells);
          QueueSoapCall(std::move(call));
        }
      }
      break;
    }
    case AnalyticsConfigMethod::kDeleteCreateRules:
      if (rulesWritable) {
        // Deletion goes first, since the same names are created right after it.
        QueueSoapCall(RuleWrite(K::TanreDeleteRules, names));
        QueueSoapCall(RuleWrite(K::TanreCreateRules, names));
      }
      break;
    case AnalyticsConfigMethod::kCreateRulesOnly:
      if (rulesWritable) QueueSoapCall(RuleWrite(K::TanreCreateRules, names));
      break;
    default: {
      // Only a named cell-motion pair can be written this way; without one nothing is queued.
      const ov::Rule* rule = nullptr;
      // Goes ahead of the calls already waiting, unlike the other writes here.
      if (FindCellMotionPair(rule) != nullptr) QueueSoapCallFront(MakeRequest(K::SetCellMotionMask));
      break;
    }
  }
  // changed can be true although no write was queued, for example when a mask was missing; the
  // reread then still fetches the camera's own state.
  if (changed) QueueSoapCall(AnalyticsReread());
  return changed;
}

}  // namespace tessera::context
