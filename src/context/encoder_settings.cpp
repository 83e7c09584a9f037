#include "context/encoder_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessera::context {
namespace {

constexpr float kHostSteps = 9.0f;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool EncoderSettings::DiffersFrom(const EncoderSettings& other) const {
  return frameRate != other.frameRate || std::lround(quality) != std::lround(other.quality) || width != other.width ||
         height != other.height || encoderType != other.encoderType;
}

const char* EncoderLogName(int type) {
  switch (type) {
    case 0:
      return "JPEG";
    case 4:
      return "MPEG4";
    case 5:
      return "H264";
    case 6:
      return "H265";
    default:
      return "Unknown";
  }
}

float CameraToHostQuality(float cameraQuality, float rangeMin, float rangeMax, float previous) {
  const float span = rangeMax - rangeMin;
  if (!(span > 0.0f) || !std::isfinite(cameraQuality)) return previous;
  return (cameraQuality - rangeMin) / span * kHostSteps + kHostQualityMin;
}

float HostToCameraQuality(float hostQuality, float rangeMin, float rangeMax, float cameraQuality) {
  if (!(rangeMax - rangeMin > 0.0f)) return cameraQuality;
  return (rangeMax - rangeMin) * ((hostQuality - kHostQualityMin) / kHostSteps) + rangeMin;
}

int TruncatedToInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLargest = static_cast<double>(std::numeric_limits<int>::max());
  constexpr double kSmallest = static_cast<double>(std::numeric_limits<int>::min());
  return static_cast<int>(std::clamp(value, kSmallest, kLargest));
}

void EncoderSettings::AdoptCameraQuality(float cameraQuality) {
  quality = CameraToHostQuality(cameraQuality, static_cast<float>(qualityMin), static_cast<float>(qualityMax), quality);
}

float EncoderSettings::CameraQuality(float hostQuality, float cameraQuality) const {
  return HostToCameraQuality(hostQuality, static_cast<float>(qualityMin), static_cast<float>(qualityMax), cameraQuality);
}

int Media1FrameRate(int frameRateLimit, int encodingInterval) {
  int rate = frameRateLimit;
  if (encodingInterval > 0) rate /= encodingInterval;
  return std::clamp(rate, 1, kMaxFrameRate);
}

void ApplyMedia1FrameRates(EncoderSettings& settings, IntRange range, std::optional<IntRange> intervals) {
  if (intervals && intervals->min != intervals->max && range.min == range.max) {
    // One sensor rate, thinned by the encoding interval.
    settings.frameRateMin = settings.frameRateMax = range.min;
    settings.frameRateSteps.clear();
    // The rate max / i for each interval i from the range's Max down to its Min. Intervals above the
    // sensor rate give 0, and runs of intervals share one rate, so the walk jumps from one rate to the
    // next: a camera that states an interval range up to the billions costs no more than a real one.
    const int64_t sensor = range.max;
    const int64_t lowest = std::max(intervals->min, 1);
    for (int64_t i = std::min<int64_t>(intervals->max, sensor);
         i >= lowest && settings.frameRateSteps.size() < kMaxStreamSteps;) {
      const int64_t step = sensor / i;
      settings.frameRateSteps.insert(static_cast<int>(step));
      i = sensor / (step + 1);
    }
    return;
  }
  settings.frameRateMin = std::clamp(range.min, 1, kMaxFrameRate);
  settings.frameRateMax = settings.frameRateMin < range.max ? std::min(range.max, kMaxFrameRate) : settings.frameRateMin;
  settings.frameRateSteps.clear();
}

std::pair<int, int> Media1RateControl(int wanted, std::optional<IntRange> range, std::optional<IntRange> intervals) {
  if (!range) return {1, wanted};
  if (intervals && intervals->min != intervals->max && range->min == range->max && wanted > 0) {
    const int interval = std::min(std::max(range->max / wanted, intervals->min), intervals->max);
    return {interval, range->max};
  }
  return {1, std::min(std::max(wanted, range->min), range->max)};
}

std::set<int> ParseFrameRates(std::string_view text) {
  std::set<int> rates;
  std::size_t at = 0;
  while (at < text.size() && rates.size() < kMaxStreamSteps) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    if (end == at) break;
    double value = 0;
    const auto [next, error] = std::from_chars(text.data() + at, text.data() + end, value);
    // A number beyond what an int holds is clamped first: converting it as it stands is undefined.
    if (error == std::errc() && next == text.data() + end && !std::isnan(value)) {
      rates.insert(TruncatedToInt(std::max(value, 0.0)));
    }
    at = end;
  }
  return rates;
}

int EncoderTypeFromName(std::string_view text, bool& isMime) {
  struct Row {
    std::string_view text;
    int type;
    bool mime;
  };
  static constexpr Row kRows[] = {{"JPEG", 0, false},          {"MPV4-ES", 4, false},
                                  {"H264", 5, false},          {"H265", 6, false},
                                  {"video/JPEG", 0, true},     {"video/mpeg4-generic", 4, true},
                                  {"video/H264", 5, true},     {"video/H265", 6, true}};
  for (const Row& row : kRows) {
    if (row.text == text) {
      isMime = row.mime;
      return row.type;
    }
  }
  isMime = false;
  return -1;
}

int OfferedEncoderType(std::string_view text) {
  if (text == "JPEG") return 0;
  if (text == "video/MPEG4-Generic") return 4;
  if (text == "H264") return 5;
  if (text == "H265") return 6;
  return -1;
}

std::string EncodingText(int type, bool mime) {
  switch (type) {
    case 0:
      return mime ? "video/JPEG" : "JPEG";
    case 4:
      return mime ? "video/mpeg4-generic" : "MPV4-ES";
    case 5:
      return mime ? "video/H264" : "H264";
    case 6:
      return mime ? "video/H265" : "H265";
    default:
      return "";
  }
}

}  // namespace tessera::context
