#pragma once
// A camera's metadata configuration, copied out of an answer so that it outlives the answer, and built
// again for the write that adds events to it.

#include <optional>
#include <string>

#include "context/encoder_copies.h"

struct soap;
class tt__MetadataConfiguration;

namespace tessera::context {

struct MetadataConfigurationCopy {
  std::string token;
  std::string name;
  int useCount = 0;
  std::optional<std::string> compressionType;
  std::optional<bool> geoLocation;
  std::optional<bool> shapePolygon;
  struct PtzFilter {
    bool status = false;
    bool position = false;
    std::optional<bool> fieldOfView;
  };
  std::optional<PtzFilter> ptzStatus;
  bool hasEvents = false;
  std::optional<bool> analytics;
  std::optional<MulticastCopy> multicast;
  std::string sessionTimeout;
};

MetadataConfigurationCopy CopyMetadataConfiguration(const tt__MetadataConfiguration& record);
// The configuration for a write, owned by the gSOAP context, with an empty Events element: no filter and
// no subscription policy, which asks the camera for all its events.
tt__MetadataConfiguration* BuildMetadataConfiguration(soap* context, const MetadataConfigurationCopy& copy);

}  // namespace tessera::context
