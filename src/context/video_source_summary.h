#pragma once
// The video source configuration of a stream's profile as the stream keeps it: tokens, view mode,
// bounds and rotation.

#include <cstdint>
#include <string>

#include "context/encoder_capabilities.h"

class tt__VideoSourceConfiguration;
enum class tt__RotateMode;

namespace tessera::context {

// No rotation known; ON; OFF; AUTO.
enum RotationCode : int32_t { kRotationUnknown = 0, kRotationOn = 1, kRotationOff = 2, kRotationAuto = 3 };

struct VideoSourceSummary {
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 480;

  std::string token;
  std::string name;
  std::string viewMode;
  std::string sourceToken;
  ResolutionEntry bounds{kDefaultWidth, kDefaultHeight, {}};
  int32_t x = 0;
  int32_t y = 0;
  int32_t rotation = kRotationUnknown;
  int32_t degree = -1;

  // The summary of a configuration; the defaults without one.
  static VideoSourceSummary Fill(const tt__VideoSourceConfiguration* source);
  static void Reset(VideoSourceSummary& summary) { summary = VideoSourceSummary{}; }
};

int32_t RotateModeCode(tt__RotateMode mode);

}  // namespace tessera::context
