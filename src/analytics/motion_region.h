#pragma once
// Motion regions: each region is one rule whose "MotionRegion" element holds a polygon, an armed flag and
// a sensitivity; the engine module holds the engine-wide sensitivity and the layout transformation. The
// host sees each region as a rectangle in 0..10000 picture units.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/configuration.h"

namespace ov {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};
using Polygon = std::vector<Point>;

// A rectangle in host picture units (0..10000).
struct HostRectangle {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const HostRectangle&) const = default;
};

// The host rectangle around the polygon on a picture of the size; none for a picture of one pixel or less.
std::optional<HostRectangle> PolygonBounds(const Polygon& polygon, const StreamPictureSize& picture);
// The polygon left-top, left-bottom, right-bottom, right-top of the host rectangle; none for a picture of
// one pixel or less.
std::optional<Polygon> MakeRectanglePolygon(const HostRectangle& rectangle, const StreamPictureSize& picture);

class MotionRegionDetectorItem final : public ComplexItem {
 public:
  MotionRegionDetectorItem() : ComplexItem("MotionRegion", "MotionRegionConfig") {}

  MotionRegionDetectorItem& SetArmed(bool on) {
    armed = on;
    return *this;
  }
  MotionRegionDetectorItem& SetSensitivity(float value) {
    sensitivity = value;
    return *this;
  }
  void SetPolygon(Polygon points) { polygon = std::move(points); }
  bool IsArmed() const { return armed.value_or(true); }

  bool UpdateFromElementItem(const AnalyticsConfiguration& owner, const ItemDescription* description,
                             const _tt__ItemList_ElementItem& item) override;
  bool WriteElementItem(soap* context, OwnerList& owners, _tt__ItemList_ElementItem& item) const override;
  // One "Motion" element with the region's rectangle and sensitivity.
  void WriteHostXml(const AnalyticsConfiguration& owner, const ItemDescription* description,
                    TiXmlElement& element) const override;
  std::unique_ptr<Item> Clone() const override { return std::make_unique<MotionRegionDetectorItem>(*this); }

  std::optional<bool> armed;
  std::optional<float> sensitivity;
  std::optional<Polygon> polygon;
};

// A new region item, armed, with the sensitivity and the polygon.
MotionRegionDetectorItem MakeMotionRegionItem(float sensitivity, Polygon polygon);

class MotionRegionDetectorLayoutItem final : public ComplexItem {
 public:
  explicit MotionRegionDetectorLayoutItem(std::string type) : ComplexItem("Layout", std::move(type)) {}
  // Reads the Translate and Scale children of a Transformation element.
  bool ReadTransformation(const soap_dom_element& element);
  bool UpdateFromElementItem(const AnalyticsConfiguration&, const ItemDescription*,
                             const _tt__ItemList_ElementItem& item) override;
  bool WriteElementItem(soap*, OwnerList&, _tt__ItemList_ElementItem&) const override { return false; }
  void WriteHostXml(const AnalyticsConfiguration&, const ItemDescription*, TiXmlElement&) const override {}
  std::unique_ptr<Item> Clone() const override { return std::make_unique<MotionRegionDetectorLayoutItem>(*this); }

  double translateX = 0.0;
  double translateY = 0.0;
  double scaleX = 1.0;
  double scaleY = 1.0;
};

class MotionRegionDetectorEngine final : public Module {
 public:
  MotionRegionDetectorEngine(AnalyticsConfiguration* owner, std::string name)
      : Module(owner, std::move(name), kModuleMotionRegionEngine) {}
  bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) override;
  bool Build(soap*, OwnerList&, tt__Config&) const override { return true; }
};

class MotionRegionDetectorRule final : public Rule {
 public:
  MotionRegionDetectorRule(AnalyticsConfiguration* owner, std::string name)
      : Rule(owner, std::move(name), kRuleMotionRegionDetector) {}
  bool Load(AnalyticsConfiguration& configuration, const tt__Config& config) override;
  // The first region item alone.
  bool Build(soap* context, OwnerList& owners, tt__Config& config) const override;
  void SetRegionItem(const MotionRegionDetectorItem& item);
  const MotionRegionDetectorItem* Region() const;

  MotionRegionDetectorEngine* module = nullptr;
};

}  // namespace ov
