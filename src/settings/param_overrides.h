#pragma once
// The per-device options that override camera settings: the event source, the stream transport and the
// motion configuration interface. They rank first in the getters of CameraConfig.

#include <string>

#include "settings/camera_options.h"
#include "util/param_map.h"

namespace tessera::settings {

struct ParamOverrides {
  bool operator==(const ParamOverrides&) const = default;

  EventType events = EventType::kUnset;  // kPull or kMetadata when given
  std::string transport;                 // empty when not given
  MotionEngine motion = MotionEngine::kNone;
};

// Reads "events" (pull, stream), "transport" (any admitted text) and "motion" (alarm, cell, region) from
// the device's options. An option that is absent, or whose value the options' schema rejected, gives no
// override.
ParamOverrides ReadParamOverrides(const util::ParamMap& options);

}  // namespace tessera::settings
