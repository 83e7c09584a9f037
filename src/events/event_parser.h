#pragma once
// What the device hands to its event parser: the topic set of the camera's event properties, and the
// request to rebuild the analytics description once the analytics capabilities are known. The parser
// works on the device's camera settings.

#include <vector>

struct soap_dom_element;

namespace tessera::settings {
class CameraConfig;
}

class IEventParser {
 public:
  virtual ~IEventParser() = default;
  // The child elements of the answer's TopicSet.
  virtual void ParseEventProperties(tessera::settings::CameraConfig& config,
                                    const std::vector<soap_dom_element>& topics) = 0;
  virtual void BuildAnalyticsDescription(tessera::settings::CameraConfig& config) = 0;
};
