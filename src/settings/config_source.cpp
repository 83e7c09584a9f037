#include "settings/config_source.h"

namespace tessera::settings {

const char* ConfigSourceName(ConfigSource source) {
  switch (source) {
    case ConfigSource::kJsonDefault: return "JsonDefault";
    case ConfigSource::kJsonCamera: return "JsonCamera";
    case ConfigSource::kCamera: return "Camera";
    case ConfigSource::kParamOverride: return "ParamOverride";
    case ConfigSource::kDefault: return "Default";
  }
  return "unknown";
}

}  // namespace tessera::settings
