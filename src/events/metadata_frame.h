#pragma once
// One ONVIF analytics metadata document of a metadata track read into a frame: its time, its coordinate
// transformation and its objects with their boxes, classes, colours and person, face or vehicle details;
// and the translation of those objects into the keyed items the host receives.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/iso_time.h"
#include "util/metadata_value.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace tessera::events {

struct ColorCandidate {
  bool operator==(const ColorCandidate&) const = default;
  std::string name;
  std::optional<double> confidence;
};

struct ColorClusterResult {
  std::vector<ColorCandidate> candidates;
  uint32_t best = 0;
};

struct VehicleDetails {
  std::string type;
  std::optional<double> typeConfidence;
  std::vector<ColorCandidate> colors;
};

struct HumanBodyDetails {
  std::string gender;
  std::vector<ColorCandidate> upperColors;
  std::vector<ColorCandidate> lowerColors;
};

struct HumanFaceDetails {
  std::string gender;
  std::string ageType;
  std::vector<std::string> accessories;
};

using ObjectDetails = std::variant<std::monostate, VehicleDetails, HumanBodyDetails, HumanFaceDetails>;

struct MetadataObject {
  std::string id;
  double left = 0, top = 0, right = 1, bottom = 1;
  double centerX = 0, centerY = 0;
  std::vector<ColorCandidate> colors;
  std::string classType;
  std::optional<double> classConfidence;
  ObjectDetails details;
};

struct MetadataFrame {
  util::WallTime time{};
  double translateX = 0, translateY = 0;
  double scaleX = 0, scaleY = 0;
  std::string colorspace;
  std::vector<MetadataObject> objects;
};

// The frame of the text's first tt:VideoAnalytics frame; the empty frame for text that is no such
// document. Numbers that are not finite count as absent.
MetadataFrame ParseMetadataStreamFrames(const char* text);
MetadataFrame ParseVideoAnalyticsFrame(const tinyxml2::XMLDocument& document);
ColorClusterResult ParseColorClusters(const MetadataFrame& frame, const tinyxml2::XMLElement& parent);
// One of "Gray", "Black", "White", "Brown", "Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Pink";
// empty for components outside 0..255 or not finite.
std::string ColorName(double r, double g, double b);
// ONVIF's -1..1 (y upwards) into the host's 0..10000 (y downwards), clamped.
ipcam::SGenericRectangle<int> MapMetadataBox(double left, double top, double right, double bottom, double tx, double ty,
                                             double sx, double sy);

// Appends one item list per object with an id.
void MetadataObjectTranslator(const MetadataFrame& frame, ipcam::MetadataGroups& out);

}  // namespace tessera::events
