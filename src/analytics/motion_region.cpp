/*
 * Carries motion regions between three forms: the camera's ONVIF XML elements, the items a rule or
 * module holds, and the host's motion XML. On the way in, a Load picks the matching elements and
 * the item parses attributes and child nodes into its fields. On the way out, the rule's Build
 * sends the first region item back as an element, while WriteHostXml reduces the polygon to its
 * bounding rectangle. Item fields are optional, so what was never received or set is left out of
 * both outputs. Polygon points stay in picture pixels as doubles and are scaled or truncated when
 * written.
 */
#include "analytics/motion_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <tinyxml.h>

#include "soapH.h"
#include "util/qname.h"
#include "util/strings.h"

namespace ov {

namespace {

constexpr const char* kAnalyticsNamespace = "http://www.onvif.org/ver20/analytics";
constexpr const char* kSchemaNamespace = "http://www.onvif.org/ver10/schema";
constexpr double kHostUnits = 10000.0;

// Null means the attribute is absent, while one without text gives "". Callers rely on that
// difference to tell a missing coordinate from an empty one.
const char* Attribute(const soap_dom_element& element, const char* name) {
  for (const soap_dom_attribute* a = element.atts; a != nullptr; a = a->next) {
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->text != nullptr ? a->text : "";
  }
  return nullptr;
}

// An empty view stands for a missing node or name, so callers compare without a null check. The
// view points into the node's own name and must not outlive it.
std::string_view Local(const soap_dom_element* element) {
  return element == nullptr || element->name == nullptr ? std::string_view()
                                                        : tessera::util::QNameLocalPart(element->name);
}

// A finite double limited to int32 and truncated toward zero; 0 for one that is not finite.
int32_t ClampToInt(double value) {
  // Converting a double outside the int32 range is undefined behaviour, so the value is tested and
  // clamped before the cast. 5208.9 becomes 5208 and -0.5 becomes 0.
  if (!std::isfinite(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// A sensitivity text as single precision; one beyond its range is no number, like one that is not finite.
float ParseSensitivity(std::string_view text) {
  // ParseDouble accepts numbers a float can't hold: 1e39 is finite as a double but beyond the
  // float maximum of about 3.4e38, so it ends as 0.
  const double value = ParseDouble(text);
  return std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value) : 0.0f;
}

// Sensitivity 0.5 becomes 50 on the host; a remaining fraction is cut off, not rounded.
int32_t HostSensitivity(float sensitivity) { return ClampToInt(static_cast<double>(sensitivity) * 100.0); }

}  // namespace

std::optional<HostRectangle> PolygonBounds(const Polygon& polygon, const StreamPictureSize& picture) {
  // The scale below divides by the size minus one, which would be zero for a single pixel.
  if (picture.width <= 1 || picture.height <= 1) return std::nullopt;
  const double w = picture.width - 1.0;
  const double h = picture.height - 1.0;
  // The search starts from the opposite edges, so left and top can't pass the far edge and right
  // and bottom can't fall below 0.
  double minX = w;
  double minY = h;
  double maxX = 0.0;
  double maxY = 0.0;
  for (const Point& point : polygon) {
    minX = std::min(minX, point.x);
    minY = std::min(minY, point.y);
    maxX = std::max(maxX, point.x);
    maxY = std::max(maxY, point.y);
  }
  maxX = std::min(maxX, w);
  maxY = std::min(maxY, h);
  // Pixels run from 0 to size - 1, so on a 1920 wide picture x = 1919 maps to 10000 and x = 959.5
  // to 5000.
  return HostRectangle{ClampToInt(minX / w * kHostUnits), ClampToInt(minY / h * kHostUnits),
                       ClampToInt(maxX / w * kHostUnits), ClampToInt(maxY / h * kHostUnits)};
}

// Inverse of PolygonBounds with the same size - 1 scale: on a 1920 wide picture, right = 10000
// gives x = 1919. Fractions are kept here and cut off on sending, so a round trip can lose a few
// units: 5000 gives 959.5, is sent as 959 and reads back as 4997.
std::optional<Polygon> MakeRectanglePolygon(const HostRectangle& r, const StreamPictureSize& picture) {
  if (picture.width <= 1 || picture.height <= 1) return std::nullopt;
  const double w = picture.width - 1.0;
  const double h = picture.height - 1.0;
  const double x1 = r.left / kHostUnits * w;
  const double y1 = r.top / kHostUnits * h;
  const double x2 = r.right / kHostUnits * w;
  const double y2 = r.bottom / kHostUnits * h;
  return Polygon{{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
}

MotionRegionDetectorItem MakeMotionRegionItem(float sensitivity, Polygon polygon) {
  MotionRegionDetectorItem item;
  item.SetArmed(true).SetSensitivity(sensitivity);
  item.SetPolygon(std::move(polygon));
  return item;
}

// Fields the element doesn't carry keep their held values. Attributes are handled in received
// order and take effect at once, even when the result is false. True means a polygon was read,
// whether or not it differs from the held one.
bool MotionRegionDetectorItem::UpdateFromElementItem(const AnalyticsConfiguration& owner, const ItemDescription*,
                                                     const _tt__ItemList_ElementItem& item) {
  const soap_dom_element& element = item.__any;
  for (const soap_dom_attribute* a = element.atts; a != nullptr; a = a->next) {
    if (a->name == nullptr) continue;
    const std::string_view text = a->text != nullptr ? a->text : "";
    if (std::strcmp(a->name, "Sensitivity") == 0) {
      sensitivity = ParseSensitivity(text);
    } else if (std::strcmp(a->name, "Armed") == 0) {
      const RuleOptions* options = owner.FindRuleOptions(kRuleMotionRegionDetector);
      // Without options from the camera, the flag is taken as supported. Where disarming is
      // unsupported the attribute is ignored and the held flag stays. The text "false" disarms;
      // any other text arms.
      if (options == nullptr || options->disarmSupport) armed = text != "false";
      // A disarmed region stops here: later attributes and the polygon aren't read, and a polygon
      // held from before is kept.
      if (!IsArmed()) return false;
    }
  }
  // The polygon is looked for in the first child element alone.
  const soap_dom_element* outline = element.elts;
  if (Local(outline) != "Polygon") return false;
  // Points are gathered apart and moved in at the end, so the held polygon is replaced as a whole
  // and never mixed with old points.
  Polygon points;
  for (const soap_dom_element* child = outline->elts; child != nullptr; child = child->next) {
    if (Local(child) != "Point") continue;
    const char* x = Attribute(*child, "x");
    const char* y = Attribute(*child, "y");
    points.push_back({x != nullptr ? ParseDouble(x) : 0.0, y != nullptr ? ParseDouble(y) : 0.0});
  }
  polygon = std::move(points);
  return true;
}

// False when none of the three fields is set, although the element has been named by then.
bool MotionRegionDetectorItem::WriteElementItem(soap* context, OwnerList&, _tt__ItemList_ElementItem& item) const {
  // The element's nodes live in the request's context and go with it.
  if (context == nullptr) return false;
  item.Name = "MotionRegion";
  soap_dom_element& element = item.__any;
  element.soap = context;
  element.set(kAnalyticsNamespace, "axt:MotionRegionConfig");
  bool written = false;
  if (sensitivity) {
    // The "f" format gives six decimals and no exponent: 0.5 is sent as 0.500000.
    element.att("Sensitivity") = fmt::format("{:f}", *sensitivity).c_str();
    written = true;
  }
  if (armed) {
    element.att("Armed") = *armed ? "true" : "false";
    written = true;
  }
  if (polygon) {
    soap_dom_element& outline = element.elt(kSchemaNamespace, "tt:Polygon");
    // Points go out in reverse of the held order: a polygon from MakeRectanglePolygon is sent
    // right-top, right-bottom, left-bottom, left-top.
    for (auto point = polygon->rbegin(); point != polygon->rend(); ++point) {
      // elt() would find the first point again: each point is a node of its own, appended.
      soap_dom_element* child = soap_elt_new(context, kSchemaNamespace, "tt:Point");
      child->att("x") = std::to_string(ClampToInt(point->x)).c_str();
      child->att("y") = std::to_string(ClampToInt(point->y)).c_str();
      outline.add(child);
    }
    written = true;
  }
  return written;
}

// TinyXML inserts a copy of the node it is given, so the local elements may go out of scope, but
// each must be complete before it is inserted: the option before motion takes it, motion before
// the parent does.
void MotionRegionDetectorItem::WriteHostXml(const AnalyticsConfiguration& owner, const ItemDescription*,
                                            TiXmlElement& parent) const {
  TiXmlElement motion("Motion");
  motion.SetAttribute("Exclude", 0);
  if (sensitivity) motion.SetAttribute("Sensitivity", HostSensitivity(*sensitivity));
  // While the picture size is unknown or too small, the element goes out without a rectangle.
  if (polygon && owner.PictureSize() != nullptr) {
    if (const auto bounds = PolygonBounds(*polygon, *owner.PictureSize())) {
      motion.SetAttribute("Top", bounds->top);
      motion.SetAttribute("Left", bounds->left);
      motion.SetAttribute("Bottom", bounds->bottom);
      motion.SetAttribute("Right", bounds->right);
    }
  }
  if (sensitivity) {
    TiXmlElement option("Option");
    option.SetAttribute("Name", "Sensitivity");
    option.SetAttribute("Value", HostSensitivity(*sensitivity));
    option.SetAttribute("Enable", 1);
    motion.InsertEndChild(option);
  }
  parent.InsertEndChild(motion);
}

// False only when the element has no children. A child lacking x or y is skipped whole, so a pair
// is never half updated; values not received stay as they were, at first translation 0 and scale
// 1.
bool MotionRegionDetectorLayoutItem::ReadTransformation(const soap_dom_element& element) {
  if (element.elts == nullptr) return false;
  for (const soap_dom_element* child = element.elts; child != nullptr; child = child->next) {
    const std::string_view local = Local(child);
    const char* x = Attribute(*child, "x");
    const char* y = Attribute(*child, "y");
    if (x == nullptr || y == nullptr) continue;
    if (local == "Translate") {
      translateX = ParseDouble(x);
      translateY = ParseDouble(y);
    } else if (local == "Scale") {
      scaleX = ParseDouble(x);
      scaleY = ParseDouble(y);
    }
  }
  return true;
}

bool MotionRegionDetectorLayoutItem::UpdateFromElementItem(const AnalyticsConfiguration&, const ItemDescription*,
                                                           const _tt__ItemList_ElementItem& item) {
  return ReadTransformation(item.__any);
}

// The result is true on each path, even when there is nothing to load.
bool MotionRegionDetectorEngine::Load(AnalyticsConfiguration& configuration, const tt__Config& config) {
  const ModuleDescription* description = configuration.FindModuleDescription(ModuleTypeFromName(config.Type));
  if (description == nullptr || config.Parameters == nullptr) return true;
  LoadSensitivity(configuration, *description, *config.Parameters, items);
  for (const auto& element : config.Parameters->ElementItem) {
    if (!tessera::util::QNameEqualsIgnoreCase(element.Name, "Layout") || Local(&element.__any) != "Transformation") {
      continue;
    }
    // The parse result isn't needed: an empty Transformation leaves a layout with default values.
    // SetItem then replaces the Layout of an earlier load.
    auto layout = std::make_unique<MotionRegionDetectorLayoutItem>(element.Name);
    layout->UpdateFromElementItem(configuration, nullptr, element);
    SetItem(items, std::move(layout));
  }
  return true;
}

// Reports whether a region was read or added, so a missing description or parameter list gives
// false.
bool MotionRegionDetectorRule::Load(AnalyticsConfiguration& configuration, const tt__Config& config) {
  const RuleDescription* description = configuration.FindRuleDescription(RuleTypeFromName(config.Type));
  if (description == nullptr || config.Parameters == nullptr) return false;
  bool changed = false;
  for (const auto& element : config.Parameters->ElementItem) {
    if (!tessera::util::EqualsIgnoreCase(element.Name, "MotionRegion") ||
        Local(&element.__any) != "MotionRegionConfig") {
      continue;
    }
    const ItemDescription* itemDescription = FindItemDescription(description, element.Name);
    // A held region is updated in place, so a second matching element in the same list also lands
    // in that item.
    if (auto* held = FindItem<MotionRegionDetectorItem>(items, "MotionRegion")) {
      changed |= held->UpdateFromElementItem(configuration, itemDescription, element);
      continue;
    }
    auto region = std::make_unique<MotionRegionDetectorItem>();
    // A new region is kept only once its polygon was read; a disarmed one isn't added.
    if (region->UpdateFromElementItem(configuration, itemDescription, element)) {
      items.push_back(std::move(region));
      changed = true;
    }
  }
  return changed;
}

// Type, name and an empty parameter list are set before the checks, so the config is partly filled
// even on false. The list belongs to owners, which must outlive the config's use.
bool MotionRegionDetectorRule::Build(soap* context, OwnerList& owners, tt__Config& config) const {
  config.Type = "tt:MotionRegionDetector";
  config.Name = name;
  config.Parameters = MakeOwned<tt__ItemList>(owners);
  const MotionRegionDetectorItem* region = Region();
  if (owner == nullptr || owner->FindRuleDescription(kRuleMotionRegionDetector) == nullptr || region == nullptr) {
    return false;
  }
  // Written in place: the element's children point at their parent.
  config.Parameters->ElementItem.emplace_back();
  return region->WriteElementItem(context, owners, config.Parameters->ElementItem.back());
}

// The rule stores its own copy, so later changes to the caller's item don't reach it.
void MotionRegionDetectorRule::SetRegionItem(const MotionRegionDetectorItem& item) { SetItem(items, item.Clone()); }

// Null while the rule has no region. Don't keep the pointer across SetRegionItem, which replaces
// the item.
const MotionRegionDetectorItem* MotionRegionDetectorRule::Region() const {
  return FindItem<MotionRegionDetectorItem>(items, "MotionRegion");
}

}  // namespace ov
