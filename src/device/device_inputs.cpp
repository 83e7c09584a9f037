// The device's inputs and the hand-out of the camera's profiles to them.
#include <algorithm>

#include "device/profile_selection.h"
#include "device/tessera_device.h"
#include "host/host_log.h"
#include "plugin/address_banks.h"
#include "plugin/ip_plugin_instance.h"
#include "soapH.h"
#include "util/strings.h"

using tessera::device::VideoInput;
namespace host = tessera::host;

namespace {

constexpr const char* kOverrideFault = "override profile";

// The position of the first profile whose name equals the name, ignoring case.
template <typename Profile>
std::optional<std::size_t> FindByName(const std::vector<Profile*>& profiles, const std::string& name) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i] != nullptr && tessera::util::EqualsIgnoreCase(profiles[i]->Name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace

bool TesseraDevice::IsAddressShared() const {
  const AddressBanks* banks = Banks();
  return banks != nullptr && !banks->GetAddressBanks(GetAddress()).empty();
}

void TesseraDevice::SetInputCount(int count) { inputs.SetCount(count, bank, IsAddressShared()); }

void TesseraDevice::RearrangeInputsByBank() { inputs.Rearrange(bank); }

bool TesseraDevice::MapInputToVideoSource(int input, int& source) const {
  return tessera::device::InputSlots::MapToSource(input, bank, IsAddressShared(), videoSourceTokens.size(), source);
}

std::string TesseraDevice::GetInputName(int input) const {
  if (input < 0 || input >= inputs.Count()) return {};
  const VideoInput* found = inputs.At(input);
  return found != nullptr ? found->SourceToken() : std::string();
}

bool TesseraDevice::ConfigureInputFromProfiles(const std::vector<tt__Profile*>& profiles, int input,
                                               const std::string& sourceToken, const std::string& preferredToken) {
  const auto matches = tessera::device::MatchingMedia1Profiles(profiles, sourceToken);
  VideoInput* target = inputs.At(input);
  if (matches.empty() || target == nullptr) return false;
  target->AssignMedia1Profiles(matches, tessera::device::ChooseMedia1StreamZero(matches, preferredToken), sourceToken);
  inputsConfigured = true;
  MarkForPass();
  return true;
}

bool TesseraDevice::ConfigureInputFromMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles, int input,
                                                     const std::string& sourceToken) {
  const auto matches = tessera::device::MatchingMedia2Profiles(profiles, sourceToken);
  VideoInput* target = inputs.At(input);
  if (matches.empty() || target == nullptr) return false;
  target->AssignMedia2Profiles(matches, tessera::device::ChooseMedia2StreamZero(matches, options.profileIndex),
                               sourceToken);
  inputsConfigured = true;
  MarkForPass();
  return true;
}

namespace {

// The preferred stream-0 token of an override, or the reason it cannot be used.
template <typename Profile, typename HasSource>
std::string PreferredToken(std::vector<Profile*> const& profiles, tessera::device::DeviceOptions& options,
                           const std::string& address, HasSource hasSource, bool& failed) {
  failed = false;
  if (!options.profileOverride) return {};
  const Profile* candidate = nullptr;
  if (options.profileIndex >= 0 && static_cast<std::size_t>(options.profileIndex) < profiles.size()) {
    candidate = profiles[options.profileIndex];
  }
  if (!options.profileName.empty()) {
    if (const auto found = FindByName(profiles, options.profileName)) {
      options.profileIndex = static_cast<int32_t>(*found);
      candidate = profiles[*found];
    }
  }
  if (candidate == nullptr) {
    host::Log(host::kLogError, "%s: Invalid override profile %d", address.c_str(), options.profileIndex);
    failed = true;
    return {};
  }
  if (!hasSource(*candidate)) {
    host::Log(host::kLogError, "%s: Unable to configure input with profile override %d", address.c_str(),
              options.profileIndex);
    failed = true;
    return {};
  }
  return candidate->token;
}

}  // namespace

int TesseraDevice::InputsToConfigure() {
  int n = static_cast<int>(videoSourceTokens.size());
  if (bank > 0) {
    n -= tessera::device::kInputsPerBank * (bank - 1);
    // A bank beyond the camera's sources keeps one input, whose mapping then fails.
    n = n < 0 ? 1 : std::min(n, tessera::device::kInputsPerBank);
  } else {
    // A device without bank on a shared address serves the first bank.
    n = std::min(n, IsAddressShared() ? tessera::device::kInputsPerBank : tessera::device::kMaxInputs);
  }
  SetInputCount(n);
  return n;
}

void TesseraDevice::ConfigureInputsFromProfiles(ResCode& rc, const std::vector<tt__Profile*>& profiles) {
  const char* address = endpoint.host.c_str();
  bool overrideFailed = false;
  const std::string preferred = PreferredToken(
      profiles, options, endpoint.host, [](const tt__Profile& p) { return p.VideoSourceConfiguration != nullptr; },
      overrideFailed);
  bool restarting = overrideFailed;
  if (overrideFailed) RestartForConfiguration(rc, kOverrideFault);

  const auto tokens = tessera::device::CollectSourceTokens(profiles);
  videoSourceTokens = tokens.video;
  audioSourceTokens = tokens.audio;
  audioOutputTokens = tessera::device::CollectAudioOutputTokens(profiles);
  audioOutputCount = tessera::device::ClampCount(static_cast<long long>(audioOutputTokens.size()), tessera::device::kMaxInputs);
  host::Log(host::kLog25, "%s: Total number of profiles on the camera is %d (%d channels)", address,
            static_cast<int>(profiles.size()), static_cast<int>(videoSourceTokens.size()));

  const int n = InputsToConfigure();
  for (int i = 0; i < n; ++i) {
    int source = 0;
    if (!MapInputToVideoSource(i, source) || !ConfigureInputFromProfiles(profiles, i, videoSourceTokens[source], preferred)) {
      host::Log(host::kLogError, "%s: Unable to configure input %d with profiles", address, i);
      restarting = true;
      RestartForConfiguration(rc, "input " + std::to_string(i));
      continue;
    }
    if (inputs.At(i)->SourceConfigurationTokens().empty()) {
      host::Log(host::kLogError, "%s: Empty video source config tokens at profile %d", address, options.profileIndex);
      restarting = true;
      RestartForConfiguration(rc, "input " + std::to_string(i));
    }
  }
  // A restart empties the queue so that nothing more goes out before the close; the next connection
  // reaches this point again.
  if (!restarting) QueueSoapCall(MakeRequest(SoapCallKind::TdsGetNTP));
}

void TesseraDevice::ConfigureInputsFromMedia2Profiles(ResCode& rc, const std::vector<tr2__MediaProfile*>& profiles) {
  const char* address = endpoint.host.c_str();
  bool overrideFailed = false;
  // Computed as over Media1 for its checks and log lines; the stream-0 choice of Media2 goes by index.
  PreferredToken(
      profiles, options, endpoint.host,
      [](const tr2__MediaProfile& p) { return p.Configurations != nullptr && p.Configurations->VideoSource != nullptr; },
      overrideFailed);
  bool restarting = overrideFailed;
  if (overrideFailed) RestartForConfiguration(rc, kOverrideFault);

  if (videoSourceTokens.empty()) {
    const auto tokens = tessera::device::CollectMedia2SourceTokens(profiles);
    videoSourceTokens = tokens.video;
    audioSourceTokens = tokens.audio;
  }
  host::Log(host::kLog25, "%s: Total number of profiles on the camera is %d (%d channels)", address,
            static_cast<int>(profiles.size()), static_cast<int>(videoSourceTokens.size()));

  const int n = InputsToConfigure();
  for (int i = 0; i < n; ++i) {
    int source = 0;
    if (!MapInputToVideoSource(i, source) || !ConfigureInputFromMedia2Profiles(profiles, i, videoSourceTokens[source])) {
      host::Log(host::kLogError, "%s: Unable to configure input %d with profiles", address, i);
      restarting = true;
      RestartForConfiguration(rc, "input " + std::to_string(i));
      continue;
    }
    if (inputs.At(i)->SourceConfigurationTokens().empty()) {
      host::Log(host::kLogError, "%s: Empty video source config token at profile %d", address, options.profileIndex);
      restarting = true;
      RestartForConfiguration(rc, "input " + std::to_string(i));
    }
  }
  // A restart empties the queue so that nothing more goes out before the close; the next connection
  // reaches this point again.
  if (!restarting) QueueSoapCall(MakeRequest(SoapCallKind::TdsGetNTP));
}
