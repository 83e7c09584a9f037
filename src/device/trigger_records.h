#pragma once
// The device's records of the camera's relay outputs and digital inputs, addressed by the "Number" of
// the host documents.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class TiXmlElement;

namespace tessera::device {

// Lists a camera or the host may size; larger counts are cut to this.
inline constexpr int kMaxTriggers = 64;

// A count from outside, held to 0..limit.
int ClampCount(long long count, int limit);

struct RelaySettings {
  enum Mode : int { kMonostable = 0, kBistable = 1 };
  enum IdleState : int { kClosed = 0, kOpen = 1 };
  int mode = kMonostable;
  std::string delayTime;
  int idleState = kClosed;
};

class OnvifRelayOutput {
 public:
  // "Name" and "NormallyLow" of a host "Output" element; true when the idle state was given.
  bool ApplyConfigXml(const TiXmlElement* element);
  // "Output" with "Relay" 0, "Name" and "NormallyLow".
  TiXmlElement* WriteConfigXml() const;

  // Host action number to its release time in milliseconds since 0001-01-01; none holds until released.
  std::map<int, std::optional<int64_t>> actions;
  std::string name = "Output Alarm";
  std::string token;
  RelaySettings settings;
  // 1 when last commanded inactive. A new relay counts as released, so it is not commanded before its
  // first action.
  int lastReleased = 1;
};

struct OnvifInputTrigger {
  enum Level : int { kNoLevel = 0, kNormallyOpen = 1, kNormallyClosed = 2 };
  std::string name = "Input Trigger";
  int idleLevel = kNormallyOpen;
  int currentLevel = kNoLevel;
  std::string token;
  int onvifIdleState = RelaySettings::kClosed;
};

}  // namespace tessera::device
