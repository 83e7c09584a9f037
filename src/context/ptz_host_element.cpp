// The host's side of a stream's PTZ: the input's part of the "PTZ" element (capabilities, confirmed
// presets, the tour, auxiliary commands and their options), the host's "PTZ" element applied back, and
// the report of the auxiliary commands' states.
#include <tinyxml.h>

#include "context/context.h"
#include "host/event_documents.h"
#include "platform/clock.h"

namespace tessera::context {
namespace {

bool IntAttribute(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

}  // namespace

bool Context::ApplyHostPtzConfig(const TiXmlElement& element, bool, ContextInput& owner) {
  bool changed = false;
  int enabled = 0;
  if (IntAttribute(element, "Enabled", enabled)) {
    changed = (enabled != 0) != device.PtzEnabled();
    device.SetPtzEnabled(enabled != 0);
  }
  const TiXmlElement* list = nullptr;
  for (const TiXmlElement* child = element.FirstChildElement("Presets"); child != nullptr;
       child = child->NextSiblingElement("Presets")) {
    int number = 0;
    if (!IntAttribute(*child, "Input", number)) number = 0;
    if (number == owner.GetInputNumber()) {
      list = child;
      break;
    }
  }
  if (list == nullptr) return changed;

  const bool wasEnabled = tourEnabled;
  const int32_t wasDwell = tourDwell;
  const int32_t wasIdle = tourIdle;
  const auto wasSlots = tourPresets;
  const PresetMap wasPresets = presets;
  tourPresets.fill(0);
  bool added = false;
  for (const TiXmlElement* preset = list->FirstChildElement("Preset"); preset != nullptr;
       preset = preset->NextSiblingElement("Preset")) {
    const char* name = preset->Attribute("Name");
    int number = 0;
    if (name == nullptr || !IntAttribute(*preset, "Number", number)) continue;
    auto found = presets.find(number);
    if (found != presets.end()) {
      found->second.name = name;
    } else {
      presets[number] = PtzPreset{name, {}};
      added = true;
    }
    for (const TiXmlElement* tour = preset->FirstChildElement("Tour"); tour != nullptr;
         tour = tour->NextSiblingElement("Tour")) {
      int position = 0;
      if (IntAttribute(*tour, "Position", position) && position >= 1 && position <= kTourSlots) {
        tourPresets[static_cast<std::size_t>(position - 1)] = static_cast<uint32_t>(number);
      }
    }
  }
  int value = 0;
  if (IntAttribute(*list, "TourEnabled", value)) {
    tourEnabled = value != 0;
    if (IntAttribute(*list, "TourDwell", value)) tourDwell = value;
    if (IntAttribute(*list, "TourIdle", value)) tourIdle = value;
  }
  ArmTimeouts();
  if (!added) {
    const auto samePresets = [&] {
      if (presets.size() != wasPresets.size()) return false;
      return std::equal(presets.begin(), presets.end(), wasPresets.begin(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.name == b.second.name && a.second.token == b.second.token;
      });
    };
    changed = changed || tourEnabled != wasEnabled || tourDwell != wasDwell || tourIdle != wasIdle ||
              tourPresets != wasSlots || !samePresets();
  }
  return changed;
}

void Context::WritePtzConfigXml(TiXmlElement& parent, ContextInput& owner) {
  TiXmlElement* ptz = parent.FirstChildElement("PTZ");
  if (ptz == nullptr) {
    ptz = parent.LinkEndChild(new TiXmlElement("PTZ"))->ToElement();
    ptz->SetAttribute("Supported", std::to_string(device.PtzInputMask()));
    ptz->SetAttribute("Enabled", device.PtzEnabled() ? 1 : 0);
    if (panTiltSupported != 0) {
      if (zoomSupported == 0) ptz->SetAttribute("Zoom", 0);
      if (focusMovable != 0) ptz->SetAttribute("Focus", 1);
      if (irisMovable != 0) ptz->SetAttribute("Iris", 1);
    } else if (zoomSupported != 0) {
      ptz->SetAttribute("Pan", 0);
      ptz->SetAttribute("Tilt", 0);
    }
  }
  const int number = owner.GetInputNumber();
  auto* list = ptz->LinkEndChild(new TiXmlElement("Presets"))->ToElement();
  list->SetAttribute("Input", number);
  list->SetAttribute("TourEnabled", tourEnabled ? 1 : 0);
  list->SetAttribute("TourDwell", tourDwell);
  list->SetAttribute("TourIdle", tourIdle);
  list->SetAttribute("TourMax", kTourSlots);
  list->SetAttribute("MaxPresets", maxPresets);
  for (const auto& [presetNumber, preset] : presets) {
    if (preset.token.empty()) continue;
    auto* element = list->LinkEndChild(new TiXmlElement("Preset"))->ToElement();
    element->SetAttribute("Number", presetNumber);
    element->SetAttribute("Name", preset.name);
    for (int slot = 0; slot < kTourSlots; ++slot) {
      if (tourPresets[static_cast<std::size_t>(slot)] != static_cast<uint32_t>(presetNumber)) continue;
      auto* tour = element->LinkEndChild(new TiXmlElement("Tour"))->ToElement();
      tour->SetAttribute("Position", slot + 1);
    }
  }
  if (auxCommands.empty()) return;
  auto* commands = ptz->LinkEndChild(new TiXmlElement("AuxCommands"))->ToElement();
  commands->SetAttribute("Input", number);
  for (const auto& [name, entry] : auxCommands) {
    auto* command = commands->LinkEndChild(new TiXmlElement("AuxCommand"))->ToElement();
    command->SetAttribute("Name", name);
    for (const auto& option : entry.auxOptions) {
      auto* element = command->LinkEndChild(new TiXmlElement("Option"))->ToElement();
      element->SetAttribute("Value", option.second);
    }
  }
}

void Context::ReportAuxCommands() {
  if (auxCommands.empty()) return;
  std::vector<host::AuxCommand> states;
  states.reserve(auxCommands.size());
  for (const auto& [name, entry] : auxCommands) states.emplace_back(name, entry.currentValue);
  host::SendAuxCommandsEvent(device.DeviceNumber(), static_cast<uint32_t>(input.GetInputNumber()), states);
}

}  // namespace tessera::context
