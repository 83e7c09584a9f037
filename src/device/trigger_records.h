#pragma once
// The device's records of the camera's relay outputs and digital inputs, addressed by the "Number" of
// the host documents. A relay follows the host's alarm actions: any action without a release time holds
// it, and it is released once every action's release time has come.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class TiXmlElement;

namespace tessera::device {

// Lists a camera or the host may size; larger counts are cut to this.
inline constexpr int kMaxTriggers = 64;
// A relay keeps at most this many of the host's actions; further action numbers are not taken.
inline constexpr std::size_t kMaxRelayActions = 256;
// The longest token a camera may give a relay, an input or an audio source or output.
inline constexpr std::size_t kMaxTokenLength = 64;

// A count from outside, held to 0..limit.
int ClampCount(long long count, int limit);

// A camera's token that the device can send back: not empty and not longer than kMaxTokenLength.
bool IsUsableToken(std::string_view token);

struct RelaySettings {
  enum Mode : int { kMonostable = 0, kBistable = 1 };
  enum IdleState : int { kClosed = 0, kOpen = 1 };
  int mode = kMonostable;
  std::string delayTime;
  int idleState = kClosed;
};

// The state a relay is commanded to.
enum class RelayLogicalState : int { kActive = 0, kInactive = 1 };

class OnvifRelayOutput {
 public:
  // "Name" and "NormallyLow" of a host "Output" element; true when the idle state was given.
  bool ApplyConfigXml(const TiXmlElement* element);
  // "Output" with "Relay" 0, "Name" and "NormallyLow".
  TiXmlElement* WriteConfigXml() const;

  // One "Output" of a write document's "Trigger": "Action" holds the relay while "Alarm" is not 0, and
  // with "Alarm" 0 lets it go at "Time" (Unix seconds) plus "Milliseconds". An element that lacks one of
  // the four integers changes nothing.
  void ApplyAlarmAction(const TiXmlElement& element);
  // Forgets the actions whose release time is at or before the moment; true when none holds the relay.
  bool ReleaseExpired(uint64_t unixSeconds, uint16_t milliseconds);
  // The earliest release time (Unix milliseconds) of the actions; none when no action has one.
  std::optional<int64_t> NextRelease() const;

  // Host action number to its release time in Unix milliseconds; none holds until released.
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
