#pragma once
// The encoder state of one stream as the host sees it, and the arithmetic between it and the camera's
// encoder records: quality on the host's 1 to 10 scale, frame rates, and the encoding names of Media2.
// Nothing here knows SOAP; the request steps read the records and call these.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/encoder_capabilities.h"

namespace tessera::context {

inline constexpr float kHostQualityMin = 1.0f;
inline constexpr float kHostQualityMax = 10.0f;
inline constexpr int kMaxFrameRate = 30;
// The BitrateLimit a write carries when no configuration of the camera gave one.
inline constexpr int kDefaultBitrateLimit = 2000;

struct IntRange {
  int min = 0;
  int max = 0;
};

// One Media2 options entry, reduced to what the adoption reads.
struct Encoder2OptionSummary {
  std::string encoding;
  std::vector<std::pair<uint16_t, uint16_t>> resolutions;
  std::set<int> frameRates;
  float qualityMin = 0;
  float qualityMax = 0;
};

struct EncoderSettings {
  int encoderType = -1;
  int width = 0;
  int height = 0;
  float quality = 8.0f;
  int qualityMin = 1;
  int qualityMax = 10;
  int frameRate = 30;
  int frameRateMin = -1;
  int frameRateMax = -1;
  std::set<int> frameRateSteps;
  std::vector<std::pair<int, int>> resolutions;
  std::set<int> encoderTypes;
  std::vector<Encoder2OptionSummary> encoder2Options;
  int bitrateLimit = -1;
  bool encodingIsMime = false;

  // First time: no type or no size adopted yet.
  bool IsNew() const { return encoderType == -1 || width == 0 || height == 0; }
  // Frame rate, rounded quality, size or type differ.
  bool DiffersFrom(const EncoderSettings& other) const;
  // The camera's quality as `quality`, on the camera range held now.
  void AdoptCameraQuality(float cameraQuality);
  // A host quality on the camera range held now; the camera's own where that range has no width.
  float CameraQuality(float hostQuality, float cameraQuality) const;
};

// "JPEG", "MPEG4", "H264", "H265", else "Unknown".
const char* EncoderLogName(int type);

// Camera quality to the host scale. A range without width keeps the previous value: the camera then
// has one quality only and there is nothing to place on the scale.
float CameraToHostQuality(float cameraQuality, float rangeMin, float rangeMax, float previous);
// Host quality to the camera's range. A range without width has no place for the host's value, so the
// camera is sent its own quality back.
float HostToCameraQuality(float hostQuality, float rangeMin, float rangeMax, float cameraQuality);
// A camera's number as an int: truncated toward zero and held to what an int takes; NaN gives 0.
int TruncatedToInt(double value);

// Media1 rate control: FrameRateLimit divided by a positive EncodingInterval, clamped to 1..30.
int Media1FrameRate(int frameRateLimit, int encodingInterval);

// The frame-rate fields of a Media1 codec options record with a FrameRateRange.
void ApplyMedia1FrameRates(EncoderSettings& settings, IntRange frameRateRange, std::optional<IntRange> intervalRange);

// Rate control of a Media1 write: {interval, limit}.
std::pair<int, int> Media1RateControl(int wantedFrameRate, std::optional<IntRange> frameRateRange,
                                      std::optional<IntRange> intervalRange);

// Appends the size unless the list holds it already or holds kMaxStreamSteps sizes.
template <typename Size>
void AddDistinctSize(std::vector<std::pair<Size, Size>>& sizes, Size width, Size height) {
  if (sizes.size() >= kMaxStreamSteps) return;
  const std::pair<Size, Size> size{width, height};
  for (const auto& held : sizes) {
    if (held == size) return;
  }
  sizes.push_back(size);
}

// The first kMaxStreamSteps distinct numbers of a FrameRatesSupported text, each clamped to 0..INT_MAX and truncated to
// an integer; words that are not numbers are left out.
std::set<int> ParseFrameRates(std::string_view text);

// The EncoderType of a Media2 encoding text and whether the text is in MIME form.
int EncoderTypeFromName(std::string_view text, bool& isMime);
// The type an options entry offers; -1 for texts that offer none.
int OfferedEncoderType(std::string_view text);
// The encoding text of a write.
std::string EncodingText(int type, bool mime);

}  // namespace tessera::context
