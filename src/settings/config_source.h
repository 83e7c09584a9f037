#pragma once
// Where a camera setting came from. The device and the stream contexts write the name into their log
// lines, so an installer can tell a per-device option from a value of the JSON file or of the camera.

#include <cstdint>

namespace tessera::settings {

enum class ConfigSource : uint32_t {
  kJsonDefault = 0,    // "globals" of the JSON file
  kJsonCamera = 1,     // the JSON entry chosen for the camera
  kCamera = 2,         // reported by the camera or settled by the device
  kParamOverride = 3,  // a device option
  kDefault = 4,        // built in
};

// "JsonDefault", "JsonCamera", "Camera", "ParamOverride", "Default"; "unknown" for any other value.
const char* ConfigSourceName(ConfigSource source);

// A setting's value together with the source that supplied it.
template <typename T>
struct Sourced {
  ConfigSource source;
  T value;
};

}  // namespace tessera::settings
