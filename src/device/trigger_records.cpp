#include "device/trigger_records.h"

#include <algorithm>

#include <tinyxml.h>

namespace tessera::device {

int ClampCount(long long count, int limit) { return static_cast<int>(std::clamp<long long>(count, 0, limit)); }

bool OnvifRelayOutput::ApplyConfigXml(const TiXmlElement* element) {
  if (element == nullptr) return false;
  if (const char* text = element->Attribute("Name")) name = text;
  int normallyLow = 0;
  if (element->QueryIntAttribute("NormallyLow", &normallyLow) != TIXML_SUCCESS) return false;
  settings.idleState = normallyLow == 0 ? RelaySettings::kOpen : RelaySettings::kClosed;
  return true;
}

TiXmlElement* OnvifRelayOutput::WriteConfigXml() const {
  auto* output = new TiXmlElement("Output");
  output->SetAttribute("Relay", 0);
  output->SetAttribute("Name", name);
  output->SetAttribute("NormallyLow", settings.idleState == RelaySettings::kClosed ? 1 : 0);
  return output;
}

}  // namespace tessera::device
