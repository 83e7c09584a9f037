// The input's image adjustments: the imaging chain that reads the camera's options and settings, turns
// them into the host's percentages and writes the host's percentages back, and the host's side of it.
#include <cmath>

#include <fmt/format.h>
#include <stdsoap2.h>
#include <tinyxml.h>

#include "context/encoder_settings.h"
#include "context/primary_context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapImagingBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr const char* kBrightnessParam = "PercentBrightness";
constexpr const char* kContrastParam = "PercentContrast";
constexpr const char* kSaturationParam = "PercentSaturation";
constexpr const char* kSharpnessParam = "PercentSharpness";

ImagingRange RangeOf(const tt__FloatRange* range) {
  if (range == nullptr) return {};
  return {range->Min, range->Max, true};
}

ImagingValue ValueOf(const float* value) {
  if (value == nullptr) return {};
  return {*value, true};
}

float* NewFloat(soap* context, float value) {
  float* made = soap_new_float(context);
  if (made != nullptr) *made = value;
  return made;
}

void SetIfPresent(soap* context, float*& target, const ImagingValue& value) {
  if (value.present) target = NewFloat(context, value.value);
}

// The host's four values as the change call carries them.
ImagingPercentages PercentagesOf(const SoapCall& call) {
  ImagingPercentages wish;
  wish.brightness = call.Get<float>(kBrightnessParam);
  wish.contrast = call.Get<float>(kContrastParam);
  wish.saturation = call.Get<float>(kSaturationParam);
  wish.sharpness = call.Get<float>(kSharpnessParam);
  return wish;
}

void SetPercentages(SoapCall& call, const ImagingPercentages& values) {
  call.Set(kBrightnessParam, values.brightness);
  call.Set(kContrastParam, values.contrast);
  call.Set(kSaturationParam, values.saturation);
  call.Set(kSharpnessParam, values.sharpness);
}

// A camera number for the log: a NaN whatever its sign bit.
std::string NumberText(float value) { return std::isnan(value) ? "NaN" : fmt::format("{}", value); }

// The same on the host's integer scale; a host value that is no percentage asks for nothing.
bool SameOnHostScale(float host, float camera) {
  return !IsHostPercentage(host) || RoundedPercent(host) == RoundedPercent(camera);
}

}  // namespace

// ---- Conversions ----

ImagingOptionRanges FillImagingOptionRanges(const _timg__GetOptionsResponse& answer) {
  ImagingOptionRanges ranges;
  const tt__ImagingOptions20* options = answer.ImagingOptions;
  if (options == nullptr) return ranges;
  ranges.brightness = RangeOf(options->Brightness);
  ranges.contrast = RangeOf(options->Contrast);
  ranges.saturation = RangeOf(options->ColorSaturation);
  ranges.sharpness = RangeOf(options->Sharpness);
  if (options->Focus != nullptr) ranges.focusSpeed = RangeOf(options->Focus->DefaultSpeed);
  if (options->Exposure != nullptr) ranges.iris = RangeOf(options->Exposure->Iris);
  ranges.valid = ranges.brightness.present || ranges.contrast.present || ranges.saturation.present ||
                 ranges.sharpness.present || ranges.focusSpeed.present || ranges.iris.present;
  return ranges;
}

ImagingValues ReadImagingSettings(const _timg__GetImagingSettingsResponse& answer) {
  ImagingValues values;
  const tt__ImagingSettings20* settings = answer.ImagingSettings;
  if (settings == nullptr) return values;
  values.brightness = ValueOf(settings->Brightness);
  values.saturation = ValueOf(settings->ColorSaturation);
  values.contrast = ValueOf(settings->Contrast);
  values.sharpness = ValueOf(settings->Sharpness);
  values.valid =
      values.brightness.present || values.saturation.present || values.contrast.present || values.sharpness.present;
  return values;
}

tt__ImagingSettings20* BuildImagingSettings(const ImagingValues& values, soap* context) {
  if (context == nullptr) return nullptr;
  auto* settings = soap_new_tt__ImagingSettings20(context);
  if (settings == nullptr) return nullptr;
  SetIfPresent(context, settings->Brightness, values.brightness);
  SetIfPresent(context, settings->ColorSaturation, values.saturation);
  SetIfPresent(context, settings->Contrast, values.contrast);
  SetIfPresent(context, settings->Sharpness, values.sharpness);
  return settings;
}

bool IsHostPercentage(float percent) { return percent >= 0.0f && percent <= 100.0f; }

float CameraToPercent(float value, const ImagingRange& range, float previous) {
  if (!range.present) return previous;
  // In double: a range from the lowest float to the highest has a width a float does not hold.
  const double span = static_cast<double>(range.maximum) - range.minimum;
  if (!std::isfinite(value) || !std::isfinite(span) || !(span > 0.0)) return previous;
  const double percent = (static_cast<double>(value) - range.minimum) / span * 100.0;
  if (!std::isfinite(percent)) return previous;
  return static_cast<float>(std::clamp(percent, 0.0, 100.0));
}

bool FitsRange(float value, const ImagingRange& range) {
  if (!std::isfinite(value) || !std::isfinite(range.minimum) || !std::isfinite(range.maximum)) return false;
  return range.maximum > range.minimum && value >= range.minimum && value <= range.maximum;
}

float PercentToCamera(float percent, const ImagingRange& range, float cameraValue) {
  if (!IsHostPercentage(percent) || !range.present) return cameraValue;
  const double span = static_cast<double>(range.maximum) - range.minimum;
  if (!std::isfinite(span) || !(span > 0.0)) return cameraValue;
  const double value = std::nearbyint(range.minimum + span * percent / 100.0);
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return cameraValue;
  return static_cast<float>(value);
}

int RoundedPercent(float percent) { return TruncatedToInt(std::nearbyint(static_cast<double>(percent))); }

// ---- Start ----

void PrimaryContext::StartImagingChain() {
  if (sourceSummary.sourceToken.empty() || device.ImagingAddress().empty()) return;
  QueueSoapCall(NextStep(K::TimgGetOptions, kInitial));
}

std::shared_ptr<SoapCall> PrimaryContext::MakeRequest(SoapCallKind kind) {
  if (auto call = MakeImagingRequest(kind)) return call;
  return Context::MakeRequest(kind);
}

// ---- The chain ----

std::shared_ptr<SoapCall> PrimaryContext::MakeImagingRequest(SoapCallKind kind) {
  using Imaging = ImagingBindingProxy;
  const std::string& service = device.ImagingAddress();
  const auto lines = Lines(Wording::kDot, Wording::kDot);
  switch (kind) {
    case K::TimgGetOptions:
      return Requests().MakeTo(service,
                               {kind, "timgGetOptions",
                                [this, &service](soap* context, const SoapCall&) {
                                  _timg__GetOptions request;
                                  request.VideoSourceToken = sourceSummary.sourceToken;
                                  const int sent = Imaging(context).send_GetOptions(service.c_str(), nullptr, &request);
                                  if (sent != SOAP_OK) {
                                    const SoapFault fault = ClassifySoapFault(context);
                                    host::LogText(host::kLogError,
                                                  fmt::format("{}: ERROR Preparing request timgGetOptions ({})",
                                                              device.CameraAddress(), fault.text));
                                  }
                                  return sent;
                                }},
                               lines, net::ReceiveBy<PrimaryContext>(this, &PrimaryContext::ProcessTimgGetOptions));
    case K::TimgGetImagingSettings:
      return Requests().MakeTo(
          service,
          {kind, "timgGetImagingSettings",
           net::SendTo(&Imaging::send_GetImagingSettings, service,
                       [this](_timg__GetImagingSettings& r) { r.VideoSourceToken = sourceSummary.sourceToken; })},
          lines, net::ReceiveBy<PrimaryContext>(this, &PrimaryContext::ProcessTimgGetImagingSettings));
    case K::TimgGetMoveOptions:
      return Requests().MakeTo(
          service,
          {kind, "timgGetMoveOptions",
           net::SendTo(&Imaging::send_GetMoveOptions, service,
                       [this](_timg__GetMoveOptions& r) { r.VideoSourceToken = sourceSummary.sourceToken; })},
          lines, net::ReceiveBy<PrimaryContext>(this, &PrimaryContext::ProcessTimgGetMoveOptions));
    case K::TimgSetImagingSettings:
      return Requests().MakeTo(service,
                               {kind, "timgSetImagingSettings",
                                [this, &service](soap* context, const SoapCall& call) {
                                  const ImagingPercentages wish =
                                      PercentagesOf(call);  // throws without them: nothing is sent
                                  if (imagingRanges.valid && cameraImaging.valid) {
                                    auto place = [](ImagingValue& value, const ImagingRange& range, float percent) {
                                      if (value.present) value.value = PercentToCamera(percent, range, value.value);
                                    };
                                    place(cameraImaging.brightness, imagingRanges.brightness, wish.brightness);
                                    place(cameraImaging.contrast, imagingRanges.contrast, wish.contrast);
                                    place(cameraImaging.saturation, imagingRanges.saturation, wish.saturation);
                                    place(cameraImaging.sharpness, imagingRanges.sharpness, wish.sharpness);
                                  }
                                  _timg__SetImagingSettings request;
                                  request.VideoSourceToken = sourceSummary.sourceToken;
                                  request.ImagingSettings = BuildImagingSettings(cameraImaging, context);
                                  return Imaging(context).send_SetImagingSettings(service.c_str(), nullptr, &request);
                                }},
                               lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                                 _timg__SetImagingSettingsResponse response;
                                 Imaging(context).recv_SetImagingSettings(response);
                                 if (!Faulted(context, rc, call, &Context::CheckSoapResult)) SetSucceeded(rc);
                                 QueueSoapCallFront(NextStep(K::TimgGetOptions, kReread));
                               });
    default:
      return nullptr;
  }
}

void PrimaryContext::ImagingFault(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  CheckSoapResult(fault, rc, info);
  if (AuthStateValue() == kAuthDenied) rc.changed = true;
}

void PrimaryContext::ProcessTimgGetOptions(soap* context, ResCode& rc, const SoapCall& call) {
  _timg__GetOptionsResponse response;
  ImagingBindingProxy(context).recv_GetOptions(response);
  if (Faulted(context, rc, call, static_cast<Prologue>(&PrimaryContext::ImagingFault))) return;
  if (response.ImagingOptions == nullptr) {
    host::LogText(host::kLog50, fmt::format("{} No imaging options returned from camera. Imaging settings will "
                                            "not be enabled",
                                            device.CameraAddress()));
    return;
  }
  imagingRanges = FillImagingOptionRanges(response);
  QueueSoapCallFront(
      NextStep(K::TimgGetImagingSettings, call.mode, call.mode == kChangeRequested ? &call.params : nullptr));
  SetSucceeded(rc);
}

void PrimaryContext::ProcessTimgGetImagingSettings(soap* context, ResCode& rc, const SoapCall& call) {
  _timg__GetImagingSettingsResponse response;
  ImagingBindingProxy(context).recv_GetImagingSettings(response);
  if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
  if (response.ImagingSettings == nullptr || !imagingRanges.valid) return;
  if (call.mode == kChangeRequested) {
    cameraImaging = ReadImagingSettings(response);
    QueueSoapCallFront(NextStep(K::TimgSetImagingSettings, kInitial, &call.params));
    SetSucceeded(rc);
    return;
  }
  const ImagingPercentages host = imaging;
  const ImagingValues values = ReadImagingSettings(response);
  const bool differs = AdoptCameraValues(values);
  AdoptLens(response);
  SetSucceeded(rc);
  if (call.mode == kReread || !differs) {
    rc.changed = true;
    return;
  }
  // The camera is brought back to the host's adjustments; the read after the write reports them.
  cameraImaging = values;
  auto set = NextStep(K::TimgSetImagingSettings, kInitial);
  if (set) SetPercentages(*set, host);
  QueueSoapCallFront(std::move(set));
}

bool PrimaryContext::AdoptCameraValues(const ImagingValues& values) {
  const ImagingPercentages host = imaging;
  auto adopt = [this](const char* name, float& percent, const ImagingValue& value, const ImagingRange& range) {
    if (!value.present) return;
    percent = CameraToPercent(value.value, range, percent);
    // A value off the range (or a range without width) is the camera's oddity: the host sees the nearest
    // end or the percentage it had.
    if (range.present && !FitsRange(value.value, range)) {
      LogLine(host::kLog50, fmt::format("Imaging {} {} does not fit the camera's range {} to {}; the host is shown {}",
                                        name, NumberText(value.value), NumberText(range.minimum),
                                        NumberText(range.maximum), RoundedPercent(percent)));
    }
  };
  adopt("Brightness", imaging.brightness, values.brightness, imagingRanges.brightness);
  adopt("Contrast", imaging.contrast, values.contrast, imagingRanges.contrast);
  adopt("ColorSaturation", imaging.saturation, values.saturation, imagingRanges.saturation);
  adopt("Sharpness", imaging.sharpness, values.sharpness, imagingRanges.sharpness);
  return !(SameOnHostScale(host.brightness, imaging.brightness) && SameOnHostScale(host.contrast, imaging.contrast) &&
           SameOnHostScale(host.saturation, imaging.saturation) && SameOnHostScale(host.sharpness, imaging.sharpness));
}

void PrimaryContext::AdoptLens(const _timg__GetImagingSettingsResponse& answer) {
  focusMovable = focusSpeedMax = focusSpeedMin = 0;
  irisMovable = irisMax = irisMin = 0;
  const tt__ImagingSettings20& settings = *answer.ImagingSettings;
  if (settings.Focus != nullptr) {
    focusMovable = settings.Focus->AutoFocusMode == tt__AutoFocusMode::MANUAL ? 1 : 0;
    if (imagingRanges.focusSpeed.present) {
      focusSpeedMax = focusSpeedMin = TruncatedToInt(imagingRanges.focusSpeed.maximum);
      QueueSoapCallFront(NextStep(K::TimgGetMoveOptions, kInitial));
    } else {
      focusSpeedMax = focusSpeedMin = 1;
    }
  }
  if (settings.Exposure != nullptr) {
    irisMovable = settings.Exposure->Mode == tt__ExposureMode::MANUAL ? 1 : 0;
    if (imagingRanges.valid && imagingRanges.iris.present) {
      irisMax = TruncatedToInt(imagingRanges.iris.maximum);
      irisMin = TruncatedToInt(imagingRanges.iris.minimum);
    }
  }
}

void PrimaryContext::ProcessTimgGetMoveOptions(soap* context, ResCode& rc, const SoapCall& call) {
  _timg__GetMoveOptionsResponse response;
  ImagingBindingProxy(context).recv_GetMoveOptions(response);
  if (Faulted(context, rc, call, static_cast<Prologue>(&PrimaryContext::ImagingFault))) return;
  const tt__MoveOptions20* options = response.MoveOptions;
  if (options == nullptr || options->Continuous == nullptr || options->Continuous->Speed == nullptr) return;
  SetSucceeded(rc);
  focusSpeedMax = TruncatedToInt(options->Continuous->Speed->Max);
  focusSpeedMin = TruncatedToInt(options->Continuous->Speed->Min);
}

// ---- Host side ----

void PrimaryContext::WriteInputConfigXml(TiXmlElement& element, ContextInput& input) {
  Context::WriteInputConfigXml(element, input);
  element.SetAttribute("Brightness", RoundedPercent(imaging.brightness));
  element.SetAttribute("Contrast", RoundedPercent(imaging.contrast));
  element.SetAttribute("Saturation", RoundedPercent(imaging.saturation));
  element.SetAttribute("Sharpness", RoundedPercent(imaging.sharpness));
}

bool PrimaryContext::ApplyInputConfigXml(const TiXmlElement& element, bool restored, ContextInput& input) {
  const bool changed = Context::ApplyInputConfigXml(element, restored, input);
  ImagingPercentages wish;
  auto take = [&element](const char* name, float stored, float& value) {
    int number = RoundedPercent(stored);
    int given = 0;
    // A value outside the host's scale (the -1 of a value never read, sent back) changes nothing.
    if (element.QueryIntAttribute(name, &given) == TIXML_SUCCESS && IsHostPercentage(static_cast<float>(given))) {
      number = given;
    }
    value = static_cast<float>(number);
    return number != RoundedPercent(stored);
  };
  bool differs = take("Brightness", imaging.brightness, wish.brightness);
  differs = take("Contrast", imaging.contrast, wish.contrast) || differs;
  differs = take("Saturation", imaging.saturation, wish.saturation) || differs;
  differs = take("Sharpness", imaging.sharpness, wish.sharpness) || differs;
  if (!restored && device.IsEnabled() && differs) {
    LogLine(host::kLog25, "Image settings have changed.");
    // The stored percentages stay until the camera has been written and read back.
    auto call = NextStep(K::TimgGetOptions, kChangeRequested);
    if (call) SetPercentages(*call, wish);
    QueueSoapCall(std::move(call));
    return changed;
  }
  imaging = wish;
  return !restored;
}

void PrimaryContext::MoveIris(int32_t speed) {
  // The imaging settings have no iris speed to set: an iris command would only rewrite the adjustments
  // as they are. It is refused here, once in the log.
  if (speed == 0 || irisUnsupportedLogged) return;
  irisUnsupportedLogged = true;
  LogLine(host::kLog50, "Iris moves are not supported; iris commands are ignored");
}

}  // namespace tessera::context
