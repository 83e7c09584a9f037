#pragma once
// What the streams of one stream number can encode, merged over every input for one capabilities
// document, and the text forms the device element writes of it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

namespace tessera::context {

// A camera lists as many resolutions and frame rates as it likes; a stream keeps this many distinct
// ones of each, the first the camera gave.
inline constexpr std::size_t kMaxStreamSteps = 64;

struct ResolutionEntry {
  int width = 0;
  int height = 0;
  std::set<uint64_t> channels;  // the input numbers whose stream offers it
};

struct StreamCapabilities {
  std::set<int> encoderTypes;
  int frameRateMin = 0;
  int frameRateMax = 0;
  std::set<int> frameRates;
  std::vector<ResolutionEntry> resolutions;  // in order of first appearance
  std::map<int, std::set<int>> frameRatesByInput;
  // Where each size stands in `resolutions`.
  std::map<std::pair<int, int>, std::size_t> resolutionIndex;

  // Adds the input's sizes, frame-rate range, frame-rate steps and encoder types.
  void Merge(int input, const std::vector<std::pair<int, int>>& sizes, int rateMin, int rateMax,
             const std::set<int>& rateSteps, const std::set<int>& types);
};

// The values in ascending order joined with commas.
std::string JoinIntSet(const std::set<int>& values);
std::string JoinIntList(const std::set<int>& values);
std::string JoinChannelSet(const std::set<uint64_t>& values);

// Appends "Resolution" with "Name" = width "x" height, "Width", "Height" and "Channels".
void WriteResolutionXml(TiXmlElement& codec, const ResolutionEntry& entry);

}  // namespace tessera::context
