#pragma once
// The options an installer may append to a device's address after "#": each key with the values it admits
// ("*" admits any; keys outside this table are dropped, other values kept as invalid), and the record a
// connection reads from them.

#include <array>
#include <cstddef>

namespace tessera::device {

inline constexpr std::array<const char*, 15> kDeviceOptionsSchema = {
    "transport:http,udp,rtsp",
    "profile:*",
    "nat:*",
    "timestamp:server",
    "bank:*",
    "http:1.0,1.1",
    "events:pull,stream",
    "use_caps:on,off",
    "tunnel_alive:auto,get_parameter,set_parameter,options,none",
    "config:dynamic,json",
    "media1:on",
    "motion:alarm,cell,region",
    "wstoken:on",
    "netconfig:on",
    "absoluteptz:on",
};

}  // namespace tessera::device

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/param_overrides.h"
#include "util/param_map.h"

namespace tessera::device {

// The banks of four video sources that devices sharing one camera address take.
inline constexpr int kFirstBank = 1;
inline constexpr int kLastBank = 4;

// The options as a connection uses them; every field is set anew at each connection.
struct DeviceOptions {
  int32_t profileIndex = -1;
  std::string profileName;
  bool profileOverride = false;
  bool nat = false;
  enum TimestampMode : uint32_t { kCameraTime = 1, kServerTime = 2 };
  uint32_t timestampMode = kCameraTime;
  // The bank that the option names, when it names one of 1 to 4.
  std::optional<int32_t> bank;
  bool http10 = true;
  enum UseCaps : uint32_t { kCapsUnset = 0, kCapsOn = 1, kCapsOff = 2 };
  uint32_t useCaps = kCapsUnset;
  // 0 leaves it to the camera setting; 1 Auto, 2 GET_PARAMETER, 3 SET_PARAMETER, 4 OPTIONS, 5 None.
  uint32_t tunnelAlive = 0;
  bool configFromCamera = false;
  uint32_t media1 = 0;
  bool wstoken = false;
  enum TemplateMode : uint32_t { kNoTemplate = 0, kAbsolutePtz = 1, kNetworkConfig = 2 };
  uint32_t templateMode = kNoTemplate;
  // Event source, transport and motion interface, for the camera settings.
  settings::ParamOverrides overrides;
};

// Reads the device's options; log receives the level and the finished line.
DeviceOptions SelectDeviceOptions(const util::ParamMap& options, const std::string& address,
                                  const std::function<void(int level, const std::string& line)>& log);

// The bank a "bank" value names: its first comma-separated piece when that is 1 to 4. Empty when the
// piece is a number outside that range; throws std::invalid_argument or std::out_of_range when it is
// not a number.
std::optional<int32_t> ParseBank(const std::string& value);

}  // namespace tessera::device
