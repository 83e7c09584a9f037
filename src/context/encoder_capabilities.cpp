#include "context/encoder_capabilities.h"

#include <tinyxml.h>

namespace tessera::context {
namespace {

template <typename Set>
std::string Join(const Set& values) {
  std::string out;
  for (const auto value : values) {
    if (!out.empty()) out += ',';
    out += std::to_string(value);
  }
  return out;
}

}  // namespace

void StreamCapabilities::Merge(int input, const std::vector<std::pair<int, int>>& sizes, int rateMin, int rateMax,
                               const std::set<int>& rateSteps, const std::set<int>& types) {
  const auto channel = static_cast<uint64_t>(input);
  for (const auto& size : sizes) {
    const auto [at, added] = resolutionIndex.try_emplace(size, resolutions.size());
    if (added) resolutions.push_back({size.first, size.second, {}});
    resolutions[at->second].channels.insert(channel);
  }
  frameRateMin = rateMin;
  frameRateMax = rateMax;
  frameRates.insert(rateSteps.begin(), rateSteps.end());
  frameRatesByInput[input] = rateSteps;
  encoderTypes.insert(types.begin(), types.end());
}

std::string JoinIntSet(const std::set<int>& values) { return Join(values); }

std::string JoinIntList(const std::set<int>& values) { return Join(values); }

std::string JoinChannelSet(const std::set<uint64_t>& values) { return Join(values); }

void WriteResolutionXml(TiXmlElement& codec, const ResolutionEntry& entry) {
  auto* resolution = codec.LinkEndChild(new TiXmlElement("Resolution"))->ToElement();
  resolution->SetAttribute("Name", std::to_string(entry.width) + "x" + std::to_string(entry.height));
  resolution->SetAttribute("Width", entry.width);
  resolution->SetAttribute("Height", entry.height);
  resolution->SetAttribute("Channels", JoinChannelSet(entry.channels));
}

}  // namespace tessera::context
