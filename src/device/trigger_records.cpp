/*
 * Turns the host's alarm actions on a relay into the set of holds that keep it active.
 * ApplyAlarmAction files each action with a release time or none, ReleaseExpired drops those that
 * are due, and NextRelease gives the earliest moment at which that call has something to drop. All
 * release times are Unix milliseconds, so both can compare them directly. The relay's settings
 * travel separately, read from and written to the host's XML.
 */
#include "device/trigger_records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <tinyxml.h>

namespace tessera::device {
namespace {

constexpr int64_t kMsPerSecond = 1000;
// Seconds or milliseconds beyond this cannot come from a clock; it keeps their sum in range.
constexpr int64_t kMaxTimeMagnitude = 1'000'000'000'000'000;

// The attribute as a whole decimal number; nothing when it is absent, empty or carries anything else.
std::optional<int64_t> Integer(const TiXmlElement& element, const char* name) {
  const char* text = element.Attribute(name);
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  int64_t value = 0;
  // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" fail at once, "5x" stops
  // before the end, and a number too large for 64 bits sets the error.
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || stop == text) return std::nullopt;
  return value;
}

}  // namespace

// The clamp runs on the wide type before narrowing: with limit 64, -3 gives 0 and 5000000000 gives
// 64. The limit must not be negative.
int ClampCount(long long count, int limit) { return static_cast<int>(std::clamp<long long>(count, 0, limit)); }

bool IsUsableToken(std::string_view token) { return !token.empty() && token.size() <= kMaxTokenLength; }

bool OnvifRelayOutput::ApplyConfigXml(const TiXmlElement* element) {
  if (element == nullptr) return false;
  if (const char* text = element->Attribute("Name")) name = text;
  int normallyLow = 0;
  // The name has been taken by now, so a missing or unreadable "NormallyLow" leaves only the idle
  // state unchanged.
  if (element->QueryIntAttribute("NormallyLow", &normallyLow) != TIXML_SUCCESS) return false;
  settings.idleState = normallyLow == 0 ? RelaySettings::kOpen : RelaySettings::kClosed;
  return true;
}

// The caller owns the returned element until it links it into a document.
TiXmlElement* OnvifRelayOutput::WriteConfigXml() const {
  auto* output = new TiXmlElement("Output");
  output->SetAttribute("Relay", 0);
  output->SetAttribute("Name", name);
  output->SetAttribute("NormallyLow", settings.idleState == RelaySettings::kClosed ? 1 : 0);
  return output;
}

void OnvifRelayOutput::ApplyAlarmAction(const TiXmlElement& element) {
  const auto time = Integer(element, "Time");
  const auto milliseconds = Integer(element, "Milliseconds");
  const auto action = Integer(element, "Action");
  const auto alarm = Integer(element, "Alarm");
  if (!time || !milliseconds || !action || !alarm) return;
  // Action numbers are the host's ints; a time that far off is no time the host meant.
  if (*action < std::numeric_limits<int>::min() || *action > std::numeric_limits<int>::max()) return;
  const auto outOfRange = [](int64_t value) { return value > kMaxTimeMagnitude || value < -kMaxTimeMagnitude; };
  if (outOfRange(*time) || outOfRange(*milliseconds)) return;
  const int key = static_cast<int>(*action);
  // A full map still accepts numbers it already holds; otherwise the release of a held action
  // could not be recorded.
  if (actions.size() >= kMaxRelayActions && !actions.contains(key)) return;
  std::optional<int64_t> release;
  // Time 100 and Milliseconds 250 give 100250. Within the bounds checked above, the sum stays near
  // 10^18, which int64_t can hold.
  if (*alarm == 0) release = *time * kMsPerSecond + *milliseconds;
  actions[key] = release;
}

bool OnvifRelayOutput::ReleaseExpired(uint64_t unixSeconds, uint16_t milliseconds) {
  // Capped while still unsigned, so that neither the cast nor the multiplication below can
  // overflow.
  const int64_t seconds = static_cast<int64_t>(std::min<uint64_t>(unixSeconds, kMaxTimeMagnitude));
  const int64_t now = seconds * kMsPerSecond + milliseconds;
  // An action without a release time survives every pass; one due exactly now is dropped.
  std::erase_if(actions, [now](const auto& entry) { return entry.second && *entry.second <= now; });
  return actions.empty();
}

std::optional<int64_t> OnvifRelayOutput::NextRelease() const {
  std::optional<int64_t> first;
  for (const auto& [action, release] : actions) {
    if (release && (!first || *release < *first)) first = release;
  }
  return first;
}

}  // namespace tessera::device
