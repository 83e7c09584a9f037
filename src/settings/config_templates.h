#pragma once
// The configuration templates through which the host edits a camera: AbsolutePTZ (an absolute pan, tilt
// and zoom position) and NetworkConfig (the camera's IPv4 address, prefix, DHCP use and default gateway).
// The device announces both templates in the capabilities document; a stream context writes the values
// of the template its device uses into its element and reads back what the host wrote there.

#include <cstdint>
#include <string>
#include <variant>

class TiXmlElement;

namespace onvif {

// The camera's IPv4 settings.
struct NetworkConfigInfo {
  bool operator==(const NetworkConfigInfo&) const = default;

  std::string address{};  // dotted text
  std::string gateway{};
  int prefixLength = 0;
  bool dhcp = false;
};

// An absolute PTZ position with the spaces its coordinates are given in.
struct AbsolutePtzCoordinates {
  bool operator==(const AbsolutePtzCoordinates&) const = default;

  float x = 0;
  float y = 0;
  std::string panTiltSpace{};  // a space URI; empty leaves the camera's default
  float z = 0;
  std::string zoomSpace{};
};

// The template a device uses, as its options chose it.
enum TemplateMode : uint32_t { kNoTemplate = 0, kAbsolutePtzTemplate = 1, kNetworkConfigTemplate = 2 };

// Nothing, or the values of one template.
using TemplateValues = std::variant<std::monostate, NetworkConfigInfo, AbsolutePtzCoordinates>;

inline constexpr const char* kPanTiltGenericSpace = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
inline constexpr const char* kPanTiltSphericalDegreesSpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees";
inline constexpr const char* kZoomGenericSpace = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";

// Adds the "Templates" element with both definitions under the parent; a parent that already has one
// keeps it, and that one is returned.
TiXmlElement* BuildConfigTemplates(TiXmlElement& parent);

// Adds one "Template" element with the current values of the mode's template; nothing for any mode but
// the two templates.
void BuildTemplateValues(TiXmlElement& parent, const NetworkConfigInfo& settings, uint32_t mode);

// The values of the element's first "Template" when its "ID" is the mode. Network values start from the
// camera's current settings, so that a property the host left out, or wrote in a form not understood,
// keeps its value instead of resetting it. Properties with unknown names or unreadable numbers are
// skipped one by one.
TemplateValues ParseTemplateValues(const TiXmlElement& element, uint32_t mode, const NetworkConfigInfo& current);
// The element's Template gives at least one of X, Y and Z as a number: the "default" the capabilities
// document writes, sent back, is no position.
bool HasPtzPosition(const TiXmlElement& element);

}  // namespace onvif
