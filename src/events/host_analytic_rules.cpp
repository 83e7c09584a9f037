#include "events/host_analytic_rules.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <tinyxml.h>

namespace tessera::events {
namespace {

// The attribute as a decimal integer (leading blanks and trailing text allowed); nothing when absent, not
// a number or beyond 32 bits.
std::optional<int64_t> IntegerAttribute(const TiXmlElement& element, const char* name) {
  const char* text = element.Attribute(name);
  if (text == nullptr) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return value;
}

void SetNumber(TiXmlElement& element, const char* name, int64_t value) {
  element.SetAttribute(name, std::to_string(value));
}

template <typename Each>
void ForEachChild(const TiXmlElement& parent, const char* name, Each each) {
  for (const TiXmlElement* child = parent.FirstChildElement(name); child != nullptr;
       child = child->NextSiblingElement(name))
    each(*child);
}

}  // namespace

void WriteEventMetadataXml(const settings::EventMetadataDescriptor& descriptor, TiXmlElement& parent) {
  auto* element = parent.LinkEndChild(new TiXmlElement("EventMetadata"))->ToElement();
  element->SetAttribute("Key", descriptor.key);
  element->SetAttribute("Friendly", descriptor.friendly);
  SetNumber(*element, "Type", descriptor.type);
  SetNumber(*element, "Confidence", descriptor.confidence ? 1 : 0);
}

std::optional<settings::EventMetadataDescriptor> ReadEventMetadataXml(const TiXmlElement& element) {
  const char* key = element.Attribute("Key");
  const auto type = IntegerAttribute(element, "Type");
  if (key == nullptr || !type || *type < 1 || *type > 8) return std::nullopt;
  const char* friendly = element.Attribute("Friendly");
  return settings::EventMetadataDescriptor(key, friendly != nullptr ? friendly : "", static_cast<uint32_t>(*type),
                                           false);
}

void WriteRuleXml(const AnalyticRuleInfo& rule, TiXmlElement& input) {
  auto* element = input.LinkEndChild(new TiXmlElement("Rule"))->ToElement();
  // The id as held: a rule the host gave any id keeps it through the saved file.
  SetNumber(*element, "ID", rule.id);
  element->SetAttribute("Name", rule.name);
  if (!rule.deviceUniqueName.empty()) element->SetAttribute("DeviceUniqueName", rule.deviceUniqueName);
  if (!rule.eventMetadata.empty()) {
    SetNumber(*element, "EnableEventMeta", rule.enableEventMeta ? 1 : 0);
    SetNumber(*element, "MetadataOnly", rule.metadataOnly ? 1 : 0);
  }
  for (const auto& descriptor : rule.eventMetadata) WriteEventMetadataXml(descriptor, *element);
  for (const AnalyticRuleOsd& osd : rule.osd) {
    auto* child = element->LinkEndChild(new TiXmlElement("OSD"))->ToElement();
    SetNumber(*child, "ID", osd.id);
    SetNumber(*child, "BackgroundOpacity", osd.backgroundOpacity);
    SetNumber(*child, "BackgroundColor", osd.backgroundColor);
    SetNumber(*child, "BorderOpacity", osd.borderOpacity);
    SetNumber(*child, "BorderColor", osd.borderColor);
  }
}

AnalyticRuleInfo ParseRuleXml(const TiXmlElement& element) {
  const auto id = IntegerAttribute(element, "ID");
  const char* name = element.Attribute("Name");
  if (!id || *id < 0 || name == nullptr) throw std::invalid_argument("Invalid analytic rule element");
  AnalyticRuleInfo rule;
  rule.id = static_cast<uint32_t>(*id);
  rule.name = name;
  rule.enableEventMeta = IntegerAttribute(element, "EnableEventMeta") == 1;
  rule.metadataOnly = IntegerAttribute(element, "MetadataOnly") == 1;
  ForEachChild(element, "OSD", [&](const TiXmlElement& child) {
    const auto osdId = IntegerAttribute(child, "ID");
    const auto backgroundOpacity = IntegerAttribute(child, "BackgroundOpacity");
    const auto backgroundColor = IntegerAttribute(child, "BackgroundColor");
    const auto borderOpacity = IntegerAttribute(child, "BorderOpacity");
    const auto borderColor = IntegerAttribute(child, "BorderColor");
    if (!osdId || !backgroundOpacity || !backgroundColor || !borderOpacity || !borderColor)
      throw std::invalid_argument("Invalid analytic rule OSD elemet");
    rule.osd.push_back({static_cast<uint32_t>(*osdId), static_cast<uint32_t>(*backgroundOpacity),
                        static_cast<uint32_t>(*backgroundColor), static_cast<uint32_t>(*borderOpacity),
                        static_cast<uint32_t>(*borderColor)});
  });
  ForEachChild(element, "EventMetadata", [&](const TiXmlElement& child) {
    if (auto descriptor = ReadEventMetadataXml(child)) rule.eventMetadata.push_back(std::move(*descriptor));
  });
  if (const char* unique = element.Attribute("DeviceUniqueName")) rule.deviceUniqueName = unique;
  return rule;
}

void UpdateRules(std::vector<AnalyticRuleInfo>& rules, const TiXmlElement& input) {
  const auto find = [&](int64_t id) {
    return std::find_if(rules.begin(), rules.end(), [&](const AnalyticRuleInfo& r) { return r.id == id; });
  };
  ForEachChild(input, "Rule", [&](const TiXmlElement& element) {
    const int64_t id = IntegerAttribute(element, "ID").value_or(-1);
    if (id >= 0) {
      if (const auto enable = IntegerAttribute(element, "EnableEventMeta"); enable && find(id) != rules.end()) {
        find(id)->enableEventMeta = *enable == 1;
      }
    }
    ForEachChild(element, "OSD", [&](const TiXmlElement& child) {
      const auto osdId = IntegerAttribute(child, "ID");
      if (!osdId) return;
      const auto rule = find(id);
      if (rule == rules.end()) throw std::invalid_argument("attempting to update analytic OSD with invalid rule id");
      const auto osd = std::find_if(rule->osd.begin(), rule->osd.end(),
                                    [&](const AnalyticRuleOsd& entry) { return entry.id == *osdId; });
      if (osd == rule->osd.end()) throw std::invalid_argument("attempting to update analytic OSD with invalid OSD id");
      const auto take = [&](const char* name, uint32_t& field) {
        if (const auto value = IntegerAttribute(child, name)) field = static_cast<uint32_t>(*value);
      };
      take("BackgroundOpacity", osd->backgroundOpacity);
      take("BackgroundColor", osd->backgroundColor);
      take("BorderOpacity", osd->borderOpacity);
      take("BorderColor", osd->borderColor);
    });
  });
}

void HostAnalyticRules::Report(TiXmlElement& input) {
  for (const AnalyticRuleInfo& rule : rules) WriteRuleXml(rule, input);
}

bool HostAnalyticRules::Apply(const TiXmlElement& input, bool newOrRestored) {
  try {
    if (newOrRestored) {
      std::vector<AnalyticRuleInfo> read;
      ForEachChild(input, "Rule", [&](const TiXmlElement& element) { read.push_back(ParseRuleXml(element)); });
      rules = std::move(read);
    } else {
      UpdateRules(rules, input);
    }
  } catch (const std::exception& e) {
    log(host::kLogError, std::string("Error in analytic config client xml - ") + e.what());
  }
  return true;
}

}  // namespace tessera::events
