// The imaging service: options with the adjustments' ranges, the focus speeds and the iris range, the
// current settings (which SetImagingSettings changes), and continuous focus moves.
#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// The bounds are text and are passed on as written, escaped but not parsed as numbers. `element`
// goes into the tags unescaped, so it has to be a plain element name.
std::string FloatRange(std::string_view element, const std::string& min, const std::string& max) {
  const std::string name(element);
  return "<tt:" + name + "><tt:Min>" + EscapeXml(min) + "</tt:Min><tt:Max>" + EscapeXml(max) + "</tt:Max></tt:" + name +
         ">";
}

// A video source token of the camera, or the fault for any other.
bool KnownSource(const OperationContext& c) {
  // The handlers that work on a source call this before anything else. The token is compared with
  // those made for 0 up to videoSources - 1, so with two sources only the tokens of 0 and 1 pass.
  const std::string token = ChildText(c.request.Element(), "VideoSourceToken");
  for (int source = 0; source < c.settings.videoSources; ++source)
    if (token == VideoSourceToken(source)) return true;
  return false;
}

Answer NoSuchSource() { return SoapFault(InvalidArgument("ter:NoSource", "No such video source")); }

// The schema's order of the adjustments inside ImagingOptions20 and ImagingSettings20.
constexpr std::string_view kAdjustmentOrder[] = {"Brightness", "ColorSaturation", "Contrast", "Sharpness"};

// The pointer leads into the settings and is null when the camera has no such adjustment;
// GetOptions then leaves the element out.
const CameraSettings::ImagingAdjustment* FindAdjustment(const CameraSettings& s, std::string_view name) {
  for (const auto& adjustment : s.imagingAdjustments)
    if (adjustment.name == name) return &adjustment;
  return nullptr;
}

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<timg:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kImaging) +
                "</timg:GetServiceCapabilitiesResponse>");
}

Answer GetOptions(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  const CameraSettings& s = c.settings;
  std::string body;
  // Exposure and focus follow Contrast in the schema's order.
  for (const std::string_view name : kAdjustmentOrder) {
    if (const auto* adjustment = FindAdjustment(s, name)) body += FloatRange(name, adjustment->min, adjustment->max);
    // Tested outside the lookup, so Exposure and Focus are written even for a camera without a
    // Contrast adjustment. With all four present the order is Brightness, ColorSaturation,
    // Contrast, Exposure, Focus, Sharpness.
    if (name == "Contrast") {
      body += "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
              FloatRange("Iris", s.irisMin, s.irisMax) + "</tt:Exposure>";
      body += "<tt:Focus><tt:AutoFocusModes>AUTO</tt:AutoFocusModes><tt:AutoFocusModes>MANUAL</tt:AutoFocusModes>" +
              FloatRange("DefaultSpeed", s.focusSpeedMin, s.focusSpeedMax) + "</tt:Focus>";
    }
  }
  return SoapOk("<timg:GetOptionsResponse><timg:ImagingOptions>" + body +
                "</timg:ImagingOptions></timg:GetOptionsResponse>");
}

Answer GetMoveOptions(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  return SoapOk("<timg:GetMoveOptionsResponse><timg:MoveOptions><tt:Continuous>" +
                FloatRange("Speed", c.settings.focusSpeedMin, c.settings.focusSpeedMax) +
                "</tt:Continuous></timg:MoveOptions></timg:GetMoveOptionsResponse>");
}

// Adjustment values come from the state, which SetImagingSettings writes, while the exposure and
// focus modes come from the settings, which no handler here changes. An adjustment without a
// stored value is left out.
Answer GetImagingSettings(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  const CameraSettings& s = c.settings;
  std::string body;
  for (const std::string_view name : kAdjustmentOrder) {
    const auto value = c.state.imagingValues.find(std::string(name));
    if (value != c.state.imagingValues.end()) {
      body += "<tt:" + std::string(name) + ">" + EscapeXml(value->second) + "</tt:" + std::string(name) + ">";
    }
    if (name == "Contrast") {
      body += "<tt:Exposure><tt:Mode>" + EscapeXml(s.exposureMode) + "</tt:Mode></tt:Exposure>";
      body += "<tt:Focus><tt:AutoFocusMode>" + EscapeXml(s.focusMode) + "</tt:AutoFocusMode></tt:Focus>";
    }
  }
  return SoapOk("<timg:GetImagingSettingsResponse><timg:ImagingSettings>" + body +
                "</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
}

Answer SetImagingSettings(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  const auto* settings = FirstChild(c.request.Element(), "ImagingSettings");
  if (settings == nullptr) return SoapFault(InvalidArgument("ter:InvalidArgVal", "No ImagingSettings"));
  // Goes through the known names rather than the request's children. An element left out keeps its
  // old value: a request with only Contrast 60 changes that and leaves Brightness alone.
  for (const std::string_view name : kAdjustmentOrder) {
    if (FirstChild(settings, name) == nullptr) continue;
    const std::string value = ChildText(settings, name);
    auto stored = c.state.imagingValues.find(std::string(name));
    // Only a name that already has a value can be set; no entry is added, so GetImagingSettings
    // lists the same elements before and after.
    if (stored == c.state.imagingValues.end()) continue;
    stored->second = value;
  }
  return SoapOk("<timg:SetImagingSettingsResponse/>");
}

Answer Move(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  const auto* focus = FirstChild(c.request.Element(), "Focus");
  if (focus == nullptr || FirstChild(focus, "Continuous") == nullptr) {
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "Only continuous focus moves"));
  }
  // Only the fact of a move is kept, not its speed, so a second Move changes nothing and one Stop
  // ends both.
  c.state.focusMoving = true;
  return SoapOk("<timg:MoveResponse/>");
}

Answer Stop(OperationContext& c) {
  if (!KnownSource(c)) return NoSuchSource();
  // Needs no move under way: without one the flag is already false and the answer is the same.
  c.state.focusMoving = false;
  return SoapOk("<timg:StopResponse/>");
}

constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetOptions", GetOptions},
    {"GetMoveOptions", GetMoveOptions},
    {"GetImagingSettings", GetImagingSettings},
    {"SetImagingSettings", SetImagingSettings},
    {"Move", Move},
    {"Stop", Stop},
};

}  // namespace

std::span<const OperationEntry> ImagingOperations() { return kOperations; }

}  // namespace tessera::camera
