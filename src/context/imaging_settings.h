#pragma once
// The camera's image adjustments as the host sees them: brightness, contrast, saturation and sharpness
// as percentages of the camera's own ranges, and the records of the imaging answers they come from.

#include <optional>

struct soap;
class _timg__GetOptionsResponse;
class _timg__GetImagingSettingsResponse;
class tt__ImagingSettings20;

namespace tessera::context {

struct ImagingRange {
  float minimum = 0.0f;
  float maximum = 0.0f;
  bool present = false;
};

struct ImagingOptionRanges {
  ImagingRange brightness;
  ImagingRange contrast;
  ImagingRange saturation;
  ImagingRange sharpness;
  ImagingRange focusSpeed;
  ImagingRange iris;
  bool valid = false;
};

struct ImagingValue {
  float value = 0.0f;
  bool present = false;
};

struct ImagingValues {
  ImagingValue brightness;
  ImagingValue saturation;
  ImagingValue contrast;
  ImagingValue sharpness;
  bool valid = false;
};

// The four percentages in the host's order.
struct ImagingPercentages {
  float brightness = -1.0f;
  float contrast = -1.0f;
  float saturation = -1.0f;
  float sharpness = -1.0f;
};

ImagingOptionRanges FillImagingOptionRanges(const _timg__GetOptionsResponse& answer);
ImagingValues ReadImagingSettings(const _timg__GetImagingSettingsResponse& answer);
// The settings to send, owned by the gSOAP context; only the values marked present are set. Null
// without a context.
tt__ImagingSettings20* BuildImagingSettings(const ImagingValues& values, soap* context);

// A host percentage is one from 0 to 100; anything else (the -1 of a value never read, or what a host
// made up) stands for no wish.
bool IsHostPercentage(float percent);
// The camera's value as a percentage of the range, held to 0..100. A range without width, a value or a
// range that is not a finite number has no place on the scale: the previous percentage stays.
float CameraToPercent(float value, const ImagingRange& range, float previous);
// The camera's value has its place on the range: both are finite numbers, the range has a width and the
// value lies inside it.
bool FitsRange(float value, const ImagingRange& range);
// A host percentage on the camera's range, rounded to the nearest integer (a half to the even one). The
// camera's own value goes back where the range has no width, the percentage is no host percentage or the
// result is not a finite number.
float PercentToCamera(float percent, const ImagingRange& range, float cameraValue);
// The nearest integer of a percentage, a half to the even one; held to what an int takes.
int RoundedPercent(float percent);

}  // namespace tessera::context
