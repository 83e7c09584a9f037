/*
 * Turns the key/value options appended to a device address into the DeviceOptions record a
 * connection works from. SelectDeviceOptions takes the keys one after another, and a key that is
 * absent or not accepted leaves its field at a fallback. Every lookup writes into one shared
 * string, so each value has to be used before the next lookup. Numbers that cannot be converted
 * are caught here and logged or reinterpreted, so a mistyped option does not stop the connection.
 * The event, transport and motion overrides come from the settings module and are only logged
 * here.
 */
#include "device/device_options.h"

#include <stdexcept>

#include <fmt/format.h>

#include "host/host_log.h"
#include "util/strings.h"

namespace tessera::device {
namespace {

// An empty text counts as not numeric, and so does a sign: "-1" is taken as a profile name, which
// keeps a user from entering the -1 that stands for no index.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Without a comma find returns npos and substr yields the whole value. "3,1" gives 3 and "5" gives
// nullopt; the exceptions of stoi pass through to the caller, which logs them.
std::optional<int32_t> ParseBank(const std::string& value) {
  const std::string first = value.substr(0, value.find(','));
  const int number = std::stoi(first);
  if (number < kFirstBank || number > kLastBank) return std::nullopt;
  return number;
}

DeviceOptions SelectDeviceOptions(const util::ParamMap& options, const std::string& address,
                                  const std::function<void(int level, const std::string& line)>& log) {
  DeviceOptions out;
  std::string value;
  // Fills the shared value as a side effect and is true only for kValueFound. Conditions below
  // must call it before they compare value, which the left-to-right order of && guarantees.
  const auto given = [&](const char* key) { return options.Get(key, value) == util::ParamMap::kValueFound; };
  const char* a = address.c_str();

  if (given("profile")) {
    out.profileOverride = true;
    if (AllDigits(value)) {
      try {
        out.profileIndex = std::stoi(value);
        log(host::kLog25, fmt::format("{} Accessing Profile by index : '{}' ", a, value));
      } catch (const std::out_of_range&) {
        // Digits too large for an int, such as "99999999999", end up here. stoi throws before the
        // assignment, so profileIndex is still -1 and the text serves as a name.
        out.profileName = value;
        log(host::kLog25, fmt::format("{} Fallback to Profile by name : '{}' ", a, value));
      }
    } else {
      out.profileName = value;
      log(host::kLog25, fmt::format("{} Accessing Profile by name : '{}' ", a, value));
    }
  }
  out.overrides = settings::ReadParamOverrides(options);
  if (given("nat")) {
    try {
      // Only the number 1 turns this on; "0" or "2" leaves it off. std::logic_error is the base of
      // both exceptions stoi throws, so one handler covers text and overflow.
      out.nat = std::stoi(value) == 1;
    } catch (const std::logic_error&) {
      log(host::kLogError, fmt::format("{} Unable to convert Parameter '{}' ", a, value));
    }
  }
  if (given("timestamp")) out.timestampMode = value == "server" ? DeviceOptions::kServerTime : DeviceOptions::kCameraTime;
  if (given("bank")) {
    try {
      out.bank = ParseBank(value);
    } catch (const std::logic_error&) {
      log(host::kLogError, fmt::format("{} Unable to convert Parameter '{}' ", a, value));
    }
  }
  if (given("http")) out.http10 = value == "1.0";
  if (out.overrides.events == settings::EventType::kPull) {
    log(host::kLog25, fmt::format("{} override events with pull\n", a));
  } else if (out.overrides.events == settings::EventType::kMetadata) {
    log(host::kLog25, fmt::format("{} override events with stream\n", a));
  }
  if (given("use_caps")) out.useCaps = value == "on" ? DeviceOptions::kCapsOn : DeviceOptions::kCapsOff;
  if (given("tunnel_alive")) {
    using util::EqualsIgnoreCase;
    // Case is ignored, and a value matching none of these names leaves 0, which later lets the
    // configuration decide.
    if (EqualsIgnoreCase(value, "GET_PARAMETER")) out.tunnelAlive = 2;
    else if (EqualsIgnoreCase(value, "SET_PARAMETER")) out.tunnelAlive = 3;
    else if (EqualsIgnoreCase(value, "OPTIONS")) out.tunnelAlive = 4;
    else if (EqualsIgnoreCase(value, "None")) out.tunnelAlive = 5;
    else if (EqualsIgnoreCase(value, "Auto")) out.tunnelAlive = 1;
  }
  out.configFromCamera = given("config") && value == "dynamic";
  log(host::kLog25, out.configFromCamera ? fmt::format("{} getting config from camera\n", a)
                                         : fmt::format("{} getting config from json config file if present\n", a));
  out.media1 = given("media1") && value == "on" ? 1 : 0;
  log(host::kLogInfo, out.media1 == 1
                          ? fmt::format("{} Media1 override identified, will use Media1 services\n", a)
                          : fmt::format("{} No Media1 override, will use Media2 and fallback to Media1 services\n", a));
  switch (out.overrides.motion) {
    case settings::MotionEngine::kCell:
      log(host::kLogInfo, fmt::format("{} motion override, will use cell motion configuuration if available\n", a));
      break;
    case settings::MotionEngine::kRegion:
      log(host::kLogInfo, fmt::format("{} motion override, will use motion region configuration if available\n", a));
      break;
    case settings::MotionEngine::kAlarm:
      log(host::kLogInfo,
          fmt::format("{} motion override, will disable motion configuration and use events only\n", a));
      break;
    default:
      log(host::kLogInfo, fmt::format(
                              "{} motion override not found, will dynamically determine motion configuration interface\n", a));
  }
  out.wstoken = given("wstoken") && value == "on";
  log(host::kLogInfo, out.wstoken ? fmt::format("{} wstoken override, will use soap token\n", a)
                                  : fmt::format("{} No wstoken override, will prefer digest then fallback to token\n", a));
  if (given("netconfig") && value == "on") {
    out.templateMode = DeviceOptions::kNetworkConfig;
    log(host::kLogInfo, fmt::format("{} netconfig override, advanced tab set to 2 (network configuration enabled)\n", a));
  }
  // Tested after netconfig, so when both are on this one overwrites templateMode and wins.
  if (given("absoluteptz") && value == "on") {
    out.templateMode = DeviceOptions::kAbsolutePtz;
    log(host::kLogInfo, fmt::format("{} absoluteptz override, enabling absolute PTZ support\n", a));
  }
  return out;
}

}  // namespace tessera::device
