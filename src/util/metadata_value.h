#pragma once
// The values in which object metadata travels from the camera parsers to the host: one keyed value with an
// optional confidence, and the integer geometry it can carry. Geometry is in image units of 0 to 10000 on
// each axis, origin at the top left.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ipcam {

template <typename T>
struct SPointBase {
  T x{};
  T y{};
  friend bool operator==(const SPointBase&, const SPointBase&) = default;
};

// An axis-aligned rectangle. No ordering of the edges is enforced: the fields hold what the producer mapped.
template <typename T>
struct SGenericRectangle {
  T left{};
  T top{};
  T right{};
  T bottom{};
  friend bool operator==(const SGenericRectangle&, const SGenericRectangle&) = default;
};

// Exactly one of the five value kinds, or nothing (a value the producer could not type).
using MetadataValue =
    std::variant<std::monostate, std::string, int32_t, double, SGenericRectangle<int>, SPointBase<int>>;

// One metadata item, for example "Object.Classification" = "Human" with confidence 0.8.
struct SMetadataKeyValue {
  SMetadataKeyValue(std::string key, MetadataValue value, std::optional<double> confidence = std::nullopt)
      : key(std::move(key)), value(std::move(value)), confidence(confidence) {}

  std::string key;
  MetadataValue value;
  std::optional<double> confidence;
};

// The items of one detected object, and the objects of one frame or event.
using MetadataGroup = std::vector<SMetadataKeyValue>;
using MetadataGroups = std::vector<MetadataGroup>;

}  // namespace ipcam
