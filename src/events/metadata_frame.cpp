#include "events/metadata_frame.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include <tinyxml2.h>

#include "platform/clock.h"

namespace tessera::events {
namespace {

using tinyxml2::XMLElement;

constexpr std::array<const char*, 11> kColorNames = {"Gray",   "Black", "White", "Brown",  "Red", "Orange",
                                                     "Yellow", "Green", "Blue",  "Purple", "Pink"};
constexpr std::array<const char*, 12> kHueNames = {"Red",  "Orange", "Yellow", "Green",  "Green",  "Green",
                                                   "Blue", "Blue",   "Blue",   "Purple", "Purple", "Pink"};

// A finite number of the attribute, else the default: "nan" and "inf" are no numbers here.
double Number(const XMLElement& element, const char* name, double fallback) {
  double value = fallback;
  if (element.QueryDoubleAttribute(name, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) return fallback;
  return value;
}

const XMLElement* Child(const XMLElement* parent, const char* name) {
  return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

std::string ChildElementText(const XMLElement* parent, const char* name) {
  const XMLElement* child = Child(parent, name);
  const char* text = child != nullptr ? child->GetText() : nullptr;
  return text != nullptr ? text : "";
}

double Likelihood(double value) { return value > 1 ? value / 100 : value; }

HumanBodyDetails ParseHumanBody(const MetadataFrame& frame, const XMLElement& body) {
  HumanBodyDetails details;
  details.gender = ChildElementText(&body, "bd:Gender");
  if (const XMLElement* clothing = Child(&body, "bd:Clothing")) {
    const auto colour = [&](const char* part, std::vector<ColorCandidate>& into) {
      const XMLElement* piece = Child(clothing, part);
      if (piece == nullptr) return;
      const XMLElement* color = Child(piece, "tt:Color");
      if (color == nullptr) color = Child(piece, "bd:Color");
      if (color == nullptr) return;
      const ColorClusterResult result = ParseColorClusters(frame, *color);
      if (!result.candidates.empty()) into.push_back(result.candidates[result.best]);
    };
    colour("bd:Tops", details.upperColors);
    colour("bd:Bottoms", details.lowerColors);
  }
  return details;
}

HumanFaceDetails ParseHumanFace(const XMLElement& face) {
  HumanFaceDetails details;
  details.gender = ChildElementText(&face, "fc:Gender");
  details.ageType = ChildElementText(&face, "fc:AgeType");
  if (const XMLElement* accessory = Child(&face, "fc:Accessory")) {
    for (const auto& [element, name] : {std::pair{"fc:Hat", "Hat"}, {"fc:Mask", "Mask"}, {"fc:Opticals", "Opticals"}}) {
      if (ChildElementText(Child(accessory, element), "fc:Wear") == "true") details.accessories.emplace_back(name);
    }
  }
  return details;
}

void ParseObject(const MetadataFrame& frame, const XMLElement& element, MetadataObject& object) {
  const XMLElement* appearance = Child(&element, "tt:Appearance");
  if (appearance == nullptr) return;
  if (const XMLElement* shape = Child(appearance, "tt:Shape")) {
    if (const XMLElement* box = Child(shape, "tt:BoundingBox")) {
      object.left = Number(*box, "left", -1);
      object.top = Number(*box, "top", -1);
      object.right = Number(*box, "right", 1);
      object.bottom = Number(*box, "bottom", 1);
    }
    if (const XMLElement* centre = Child(shape, "tt:CenterOfGravity")) {
      object.centerX = Number(*centre, "x", 0);
      object.centerY = Number(*centre, "y", 0);
    }
  }
  ColorClusterResult appearanceColors;
  if (const XMLElement* color = Child(appearance, "tt:Color")) appearanceColors = ParseColorClusters(frame, *color);
  if (const XMLElement* cls = Child(appearance, "tt:Class")) {
    double likelihood = 0;
    const XMLElement* type = Child(cls, "tt:Type");
    object.classType = ChildElementText(cls, "tt:Type");
    if (type != nullptr) likelihood = Number(*type, "Likelihood", 0);
    if (object.classType.empty()) {
      if (const XMLElement* candidate = Child(cls, "tt:ClassCandidate")) {
        object.classType = ChildElementText(candidate, "tt:Type");
        likelihood = Number(*candidate, "Likelihood", 0);
      }
    }
    object.classConfidence = Likelihood(likelihood);
  }
  if (const XMLElement* face = Child(appearance, "tt:HumanFace")) object.details = ParseHumanFace(*face);
  const XMLElement* body = Child(appearance, "tt:HumanBody");
  if (body == nullptr) body = Child(appearance, "bd:HumanBody");
  if (body != nullptr) object.details = ParseHumanBody(frame, *body);
  if (const XMLElement* vehicle = Child(appearance, "tt:VehicleInfo")) {
    VehicleDetails details;
    const XMLElement* type = Child(vehicle, "tt:Type");
    details.type = ChildElementText(vehicle, "tt:Type");
    details.typeConfidence = Likelihood(type != nullptr ? Number(*type, "Likelihood", 0) : 0);
    if (const XMLElement* color = Child(vehicle, "tt:Color")) {
      const ColorClusterResult result = ParseColorClusters(frame, *color);
      if (!result.candidates.empty()) details.colors.push_back(result.candidates[result.best]);
    }
    if (details.colors.empty() && !appearanceColors.candidates.empty()) {
      details.colors.push_back(appearanceColors.candidates[appearanceColors.best]);
    }
    object.details = std::move(details);
  }
  if (std::holds_alternative<std::monostate>(object.details) && !appearanceColors.candidates.empty()) {
    object.colors = {appearanceColors.candidates[appearanceColors.best]};
  }
}

}  // namespace

std::string ColorName(double r, double g, double b) {
  for (const double c : {r, g, b}) {
    if (!std::isfinite(c) || c < 0 || c > 255) return {};
  }
  const double R = r / 255, G = g / 255, B = b / 255;
  const double v = std::max({R, G, B});
  const double chroma = v - std::min({R, G, B});
  if (chroma < 0.1) {
    if (v < 0.15) return "Black";
    if (v > 0.8) return "White";
    return "Gray";
  }
  double h;
  if (v - R < 0.001) {
    h = std::fmod((G - B) / chroma, 6);
  } else if (v - G < 0.001) {
    h = (B - R) / chroma + 2;
  } else {
    h = (R - G) / chroma + 4;
  }
  double degrees = h * 60 + 0.5;
  if (degrees < 0) degrees += 360;
  const int d = static_cast<int>(degrees);
  if (v < 0.15) return "Black";
  if (chroma / v < 0.15) return "Gray";
  if (d >= 21 && d <= 79 && v < 0.6) return "Brown";
  return kHueNames[static_cast<std::size_t>(((d + 15) / 30) % 12)];
}

ColorClusterResult ParseColorClusters(const MetadataFrame& frame, const XMLElement& parent) {
  ColorClusterResult result;
  double bestLikelihood = 0;
  double bestWeight = 0;
  for (const XMLElement* cluster = parent.FirstChildElement("tt:ColorCluster"); cluster != nullptr;
       cluster = cluster->NextSiblingElement("tt:ColorCluster")) {
    const std::string name = ChildElementText(cluster, "tt:ColorString");
    const XMLElement* color = Child(cluster, "tt:Color");
    if (color == nullptr) continue;
    if (name.empty()) {
      const char* space = color->Attribute("Colorspace");
      if ((space != nullptr ? std::string(space) : frame.colorspace) != "RGB") continue;
    }
    const double x = Number(*color, "X", 0), y = Number(*color, "Y", 0), z = Number(*color, "Z", 0);
    const auto named = [&] {
      std::string c = ColorName(x, y, z);
      return c.empty() ? std::string("Gray") : c;
    };
    double likelihood = Number(*color, "Likelihood", 0);
    if (likelihood > 0) {
      likelihood = Likelihood(likelihood);
      result.candidates.push_back({named(), likelihood});
      if (likelihood >= bestLikelihood) {
        bestLikelihood = likelihood;
        result.best = static_cast<uint32_t>(result.candidates.size() - 1);
      }
      continue;
    }
    if (std::find(kColorNames.begin(), kColorNames.end(), name) != kColorNames.end()) {
      result.candidates.push_back({name, 1.0});
      result.best = static_cast<uint32_t>(result.candidates.size() - 1);
      continue;
    }
    double weight = 0;
    const XMLElement* weightElement = Child(cluster, "tt:Weight");
    if (weightElement != nullptr && weightElement->QueryDoubleText(&weight) == tinyxml2::XML_SUCCESS &&
        std::isfinite(weight) && weight > 0) {
      result.candidates.push_back({named(), weight});
      if (weight >= bestWeight) {
        bestWeight = weight;
        result.best = static_cast<uint32_t>(result.candidates.size() - 1);
      }
      continue;
    }
    if (result.candidates.empty()) {
      const std::string c = ColorName(x, y, z);
      if (!c.empty()) result.candidates.push_back({c, 1.0});
    }
  }
  return result;
}

ipcam::SGenericRectangle<int> MapMetadataBox(double left, double top, double right, double bottom, double tx, double ty,
                                             double sx, double sy) {
  const auto mapX = [](double x) {
    if (!std::isfinite(x) || x < -1) return 0;
    return static_cast<int>((std::min(x, 1.0) + 1) * 0.5 * 10000 + 0.5);
  };
  const auto mapY = [](double y) {
    if (!std::isfinite(y) || y < -1) return 10000;
    return static_cast<int>((std::min(y, 1.0) - 1) * -0.5 * 10000 + 0.5);
  };
  return {mapX(sx * left + tx), mapY(sy * top + ty), mapX(sx * right + tx), mapY(sy * bottom + ty)};
}

MetadataFrame ParseVideoAnalyticsFrame(const tinyxml2::XMLDocument& document) {
  const XMLElement* root = document.FirstChildElement();
  if (root == nullptr) return {};
  const XMLElement* analytics =
      std::strcmp(root->Name(), "tt:VideoAnalytics") == 0 ? root : root->FirstChildElement("tt:VideoAnalytics");
  const XMLElement* element = Child(analytics, "tt:Frame");
  if (element == nullptr) return {};
  MetadataFrame frame;
  frame.scaleX = frame.scaleY = 1;
  if (const char* space = element->Attribute("Colorspace")) frame.colorspace = space;
  const char* utc = element->Attribute("UtcTime");
  const auto parsed = utc != nullptr ? util::ParseIsoTime(utc) : std::nullopt;
  frame.time = parsed ? *parsed : util::WallTime(std::chrono::milliseconds(platform::WallMs()));
  if (const XMLElement* transformation = Child(element, "tt:Transformation")) {
    if (const XMLElement* translate = Child(transformation, "tt:Translate")) {
      frame.translateX = Number(*translate, "x", 0);
      frame.translateY = Number(*translate, "y", 0);
    }
    if (const XMLElement* scale = Child(transformation, "tt:Scale")) {
      frame.scaleX = Number(*scale, "x", 0);
      frame.scaleY = Number(*scale, "y", 0);
    }
  }
  for (const XMLElement* object = element->FirstChildElement("tt:Object"); object != nullptr;
       object = object->NextSiblingElement("tt:Object")) {
    const char* id = object->Attribute("ObjectId");
    if (id == nullptr || *id == '\0') continue;
    MetadataObject parsedObject;
    parsedObject.id = id;
    ParseObject(frame, *object, parsedObject);
    frame.objects.push_back(std::move(parsedObject));
  }
  return frame;
}

MetadataFrame ParseMetadataStreamFrames(const char* text) {
  if (text == nullptr) return {};
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  if (document.Parse(text) != tinyxml2::XML_SUCCESS) return {};
  return ParseVideoAnalyticsFrame(document);
}

void MetadataObjectTranslator(const MetadataFrame& frame, ipcam::MetadataGroups& out) {
  using ipcam::SMetadataKeyValue;
  for (const MetadataObject& object : frame.objects) {
    if (object.id.empty()) continue;
    ipcam::MetadataGroup items;
    items.emplace_back("ObjectId", object.id);
    if (!object.classType.empty()) {
      std::string cls = object.classType;
      if (cls == "Human") cls = "Person";
      if (cls == "HumanFace") cls = "Face";
      items.emplace_back("Object.Classification", cls, object.classConfidence);
    }
    if (object.left != 0 || object.top != 0 || object.right != 0 || object.bottom != 0) {
      items.emplace_back("Object.Bounding Box",
                         MapMetadataBox(object.left, object.top, object.right, object.bottom, frame.translateX,
                                        frame.translateY, frame.scaleX, frame.scaleY));
    }
    if (const auto* vehicle = std::get_if<VehicleDetails>(&object.details)) {
      items.emplace_back("Object.Vehicle.Type", vehicle->type == "Bike" ? std::string("Bicycle") : vehicle->type,
                         vehicle->typeConfidence);
      for (const auto& c : vehicle->colors) items.emplace_back("Object.Vehicle.Color", c.name, c.confidence);
    } else if (const auto* body = std::get_if<HumanBodyDetails>(&object.details)) {
      for (const auto& c : body->upperColors)
        items.emplace_back("Object.Person.Upper clothing color", c.name, c.confidence);
      for (const auto& c : body->lowerColors)
        items.emplace_back("Object.Person.Lower clothing color", c.name, c.confidence);
    }
    if (!object.colors.empty())
      items.emplace_back("Object.Color", object.colors.front().name, object.colors.front().confidence);
    out.push_back(std::move(items));
  }
}

}  // namespace tessera::events
