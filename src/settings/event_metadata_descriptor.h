#pragma once
// One metadata key that the events of an analytics rule may carry, as offered to the host. The JSON file
// lists them under "analytics_metadata"; the event parser adds the camera's own.

#include <cstdint>
#include <string>
#include <utility>

namespace tessera::settings {

// Value types of a metadata key. The JSON file names the first four and "max"; the colour keys of the
// event parser's default list use 6.
enum MetadataType : uint32_t {
  kMetadataUntyped = 0,
  kMetadataNumeric = 1,
  kMetadataText = 2,
  kMetadataPolygon = 3,
  kMetadataPoint = 4,
  kMetadataColour = 6,
  kMetadataMax = 9,
};

struct EventMetadataDescriptor {
  EventMetadataDescriptor(std::string key, uint32_t type, bool confidence)
      : key(std::move(key)), confidence(confidence), type(type) {}
  EventMetadataDescriptor(std::string key, std::string friendly, uint32_t type, bool confidence)
      : key(std::move(key)), friendly(std::move(friendly)), confidence(confidence), type(type) {}

  bool operator==(const EventMetadataDescriptor&) const = default;

  std::string key;
  std::string friendly;    // display name; empty unless the host named the key
  bool confidence = false;  // whether values of this key come with a confidence
  uint32_t type = kMetadataUntyped;
};

}  // namespace tessera::settings
