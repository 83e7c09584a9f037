#include "settings/config_templates.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include <tinyxml.h>

namespace onvif {
namespace {

// Every template property is edited as text.
constexpr int kTextProperty = 2;
constexpr int kPanTiltGroup = 1;
constexpr int kZoomGroup = 2;
constexpr int kInterfaceGroup = 1;
constexpr int kGatewayGroup = 2;

TiXmlElement* AddChild(TiXmlElement& parent, const char* name) {
  return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

TiXmlElement* AddGroup(TiXmlElement& parent, int id, const char* label) {
  TiXmlElement* group = AddChild(parent, "Group");
  group->SetAttribute("ID", id);
  group->SetAttribute("Label", label);
  return group;
}

TiXmlElement* AddProperty(TiXmlElement& parent, const char* name, const char* caption, std::optional<int> group) {
  TiXmlElement* property = AddChild(parent, "Property");
  property->SetAttribute("Name", name);
  property->SetAttribute("Type", kTextProperty);
  if (caption != nullptr) property->SetAttribute("Caption", caption);
  if (group) property->SetAttribute("Group", *group);
  return property;
}

TiXmlElement* AddValue(TiXmlElement& parent, const char* name, const std::string& value) {
  TiXmlElement* property = AddChild(parent, "Property");
  property->SetAttribute("Name", name);
  property->SetAttribute("Value", value);
  return property;
}

void AddOption(TiXmlElement& property, const char* value) { AddChild(property, "Option")->SetAttribute("Value", value); }

std::string_view SkipLeadingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\v\f\r");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// The number the text begins with; trailing text is ignored. A coordinate must stay finite as a float,
// since a camera cannot move to infinity.
std::optional<float> LeadingCoordinate(std::string_view text) {
  text = SkipLeadingBlanks(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || !std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(value);
}

std::optional<int> LeadingInteger(std::string_view text) {
  text = SkipLeadingBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Calls f(name, value) for each "Property" child that has both attributes.
template <typename F>
void ForEachProperty(const TiXmlElement& element, F&& f) {
  for (const TiXmlElement* p = element.FirstChildElement("Property"); p != nullptr;
       p = p->NextSiblingElement("Property")) {
    const char* name = p->Attribute("Name");
    const char* value = p->Attribute("Value");
    if (name != nullptr && value != nullptr) f(std::string_view(name), std::string(value));
  }
}

AbsolutePtzCoordinates ParsePtzValues(const TiXmlElement& element) {
  AbsolutePtzCoordinates out;
  ForEachProperty(element, [&](std::string_view name, const std::string& value) {
    if (name == "Space") {
      if (value == "SphericalPositionSpace") {
        out.panTiltSpace = kPanTiltSphericalDegreesSpace;
        out.zoomSpace = kZoomGenericSpace;
      } else if (value == "PositionGenericSpace") {
        out.panTiltSpace = kPanTiltGenericSpace;
        out.zoomSpace = kZoomGenericSpace;
      }
      return;
    }
    float* coordinate = name == "X" ? &out.x : name == "Y" ? &out.y : name == "Z" ? &out.z : nullptr;
    if (coordinate == nullptr) return;
    if (const auto number = LeadingCoordinate(value)) *coordinate = *number;
  });
  return out;
}

NetworkConfigInfo ParseNetworkValues(const TiXmlElement& element, const NetworkConfigInfo& current) {
  NetworkConfigInfo out = current;
  ForEachProperty(element, [&](std::string_view name, const std::string& value) {
    if (name == "DHCP") {
      if (value == "ON") out.dhcp = true;
      if (value == "OFF") out.dhcp = false;
    } else if (name == "IPV4") {
      out.address = value;
    } else if (name == "Prefix") {
      if (const auto prefix = LeadingInteger(value)) out.prefixLength = *prefix;
    } else if (name == "Gateway") {
      out.gateway = value;
    }
  });
  return out;
}

}  // namespace

TiXmlElement* BuildConfigTemplates(TiXmlElement& parent) {
  if (TiXmlElement* existing = parent.FirstChildElement("Templates")) return existing;
  TiXmlElement* templates = AddChild(parent, "Templates");

  TiXmlElement* ptz = AddChild(*templates, "Template");
  ptz->SetAttribute("ID", kAbsolutePtzTemplate);
  ptz->SetAttribute("Name", "AbsolutePTZ");
  AddGroup(*ptz, kPanTiltGroup, "Pan/Tilt");
  AddGroup(*ptz, kZoomGroup, "Zoom");
  AddProperty(*ptz, "Space", nullptr, std::nullopt);
  AddProperty(*ptz, "X", nullptr, kPanTiltGroup);
  AddProperty(*ptz, "Y", nullptr, kPanTiltGroup);
  AddProperty(*ptz, "Z", nullptr, kZoomGroup);

  TiXmlElement* network = AddChild(*templates, "Template");
  network->SetAttribute("ID", kNetworkConfigTemplate);
  network->SetAttribute("Name", "NetworkConfig");
  AddGroup(*network, kInterfaceGroup,
           "Set Network Interface (Warning: Network Interface Configuration May Disrupt Device Connection)");
  AddGroup(*network, kGatewayGroup,
           "Set Default Network Gateway (Warning: Network Gateway Configuration May Disrupt Device Connection)");
  AddProperty(*network, "DHCP", "Enable or Disable DHCP", kInterfaceGroup);
  AddProperty(*network, "IPV4", "IPV4 Address", kInterfaceGroup);
  AddProperty(*network, "Prefix", "Prefix Length", kInterfaceGroup);
  AddProperty(*network, "Gateway", "Network Gateway", kGatewayGroup);
  return templates;
}

void BuildTemplateValues(TiXmlElement& parent, const NetworkConfigInfo& settings, uint32_t mode) {
  if (mode == kAbsolutePtzTemplate) {
    TiXmlElement* values = AddChild(parent, "Template");
    values->SetAttribute("ID", kAbsolutePtzTemplate);
    TiXmlElement* space = AddChild(*values, "Property");
    space->SetAttribute("Name", "Space");
    space->SetAttribute("Default", "PositionGenericSpace");
    space->SetAttribute("Value", "PositionGenericSpace");
    AddOption(*space, "PositionGenericSpace");
    AddOption(*space, "SphericalPositionSpace");
    for (const char* axis : {"X", "Y", "Z"}) AddValue(*values, axis, "default");
  } else if (mode == kNetworkConfigTemplate) {
    TiXmlElement* values = AddChild(parent, "Template");
    values->SetAttribute("ID", kNetworkConfigTemplate);
    TiXmlElement* dhcp = AddChild(*values, "Property");
    dhcp->SetAttribute("Name", "DHCP");
    AddOption(*dhcp, "ON");
    AddOption(*dhcp, "OFF");
    dhcp->SetAttribute("Value", settings.dhcp ? "ON" : "OFF");
    AddValue(*values, "IPV4", settings.address);
    AddValue(*values, "Prefix", "")->SetAttribute("Value", settings.prefixLength);
    AddValue(*values, "Gateway", settings.gateway);
  }
}

TemplateValues ParseTemplateValues(const TiXmlElement& element, uint32_t mode, const NetworkConfigInfo& current) {
  const TiXmlElement* values = element.FirstChildElement("Template");
  const char* idText = values != nullptr ? values->Attribute("ID") : nullptr;
  if (idText == nullptr) return std::monostate{};
  const std::string_view id(idText);
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  if (error != std::errc() || end != id.data() + id.size() || number != mode) return std::monostate{};
  if (mode == kAbsolutePtzTemplate) return ParsePtzValues(*values);
  if (mode == kNetworkConfigTemplate) return ParseNetworkValues(*values, current);
  return std::monostate{};
}

bool HasPtzPosition(const TiXmlElement& element) {
  const TiXmlElement* values = element.FirstChildElement("Template");
  if (values == nullptr) return false;
  bool found = false;
  ForEachProperty(*values, [&](std::string_view name, const std::string& value) {
    if ((name == "X" || name == "Y" || name == "Z") && LeadingCoordinate(value)) found = true;
  });
  return found;
}

}  // namespace onvif
