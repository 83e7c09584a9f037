#pragma once
// What the streams of one stream number can encode, merged over every input for one capabilities
// document, and the text forms the device element writes of it.

#include <set>
#include <string>
#include <vector>

class TiXmlElement;

namespace tessera::context {

struct ResolutionEntry {
  int width = 0;
  int height = 0;
  std::set<int> channels;  // the input numbers whose stream offers it
};

struct EncoderCapabilities {
  std::set<int> standards;
  int minFrameRate = 0;
  int maxFrameRate = 0;
  std::set<int> frameRates;
  std::vector<ResolutionEntry> resolutions;
};

// The values in ascending order joined with commas.
std::string JoinIntSet(const std::set<int>& values);
std::string JoinIntList(const std::set<int>& values);

// Appends "Resolution" with "Name" = width "x" height, "Width", "Height" and "Channels".
void WriteResolutionXml(TiXmlElement& codec, const ResolutionEntry& entry);

}  // namespace tessera::context
