#include "context/encoder_capabilities.h"

#include <tinyxml.h>

namespace tessera::context {

std::string JoinIntSet(const std::set<int>& values) {
  std::string out;
  for (const int value : values) {
    if (!out.empty()) out += ',';
    out += std::to_string(value);
  }
  return out;
}

std::string JoinIntList(const std::set<int>& values) { return JoinIntSet(values); }

void WriteResolutionXml(TiXmlElement& codec, const ResolutionEntry& entry) {
  auto* resolution = codec.LinkEndChild(new TiXmlElement("Resolution"))->ToElement();
  resolution->SetAttribute("Name", std::to_string(entry.width) + "x" + std::to_string(entry.height));
  resolution->SetAttribute("Width", entry.width);
  resolution->SetAttribute("Height", entry.height);
  resolution->SetAttribute("Channels", JoinIntSet(entry.channels));
}

}  // namespace tessera::context
