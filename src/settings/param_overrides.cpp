#include "settings/param_overrides.h"

namespace tessera::settings {
namespace {

std::optional<std::string> Given(const util::ParamMap& options, std::string_view key) {
  std::string value;
  if (options.Get(key, value) != util::ParamMap::kValueFound) return std::nullopt;
  return value;
}

}  // namespace

ParamOverrides ReadParamOverrides(const util::ParamMap& options) {
  ParamOverrides overrides;
  if (const auto transport = Given(options, "transport")) overrides.transport = *transport;
  if (const auto events = Given(options, "events")) {
    if (*events == "pull") overrides.events = EventType::kPull;
    if (*events == "stream") overrides.events = EventType::kMetadata;
  }
  if (const auto motion = Given(options, "motion")) {
    if (*motion == "alarm") overrides.motion = MotionEngine::kAlarm;
    if (*motion == "cell") overrides.motion = MotionEngine::kCell;
    if (*motion == "region") overrides.motion = MotionEngine::kRegion;
  }
  return overrides;
}

}  // namespace tessera::settings
