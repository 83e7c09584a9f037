/*
 * Builds the state a camera starts with from its settings and its real port, so that later Set
 * operations change this state and leave the settings alone.
 */
#include "camera_state.h"

#include "analytics_operations.h"

#include <cstdio>

#include "operations.h"

namespace tessera::camera {

CameraState MakeInitialState(const CameraSettings& settings, uint16_t port) {
  CameraState state;
  state.analytics = InitialAnalyticsState(settings);
  char mac[32];
  // The port's two bytes end the address, so each port has its own: 8080 is 0x1f90 and gives
  // 02:00:00:00:1f:90.
  std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", port >> 8, port & 0xff);
  state.hwAddress = mac;
  // Numbering starts at 1, so Gate and Yard become Preset_1 and Preset_2 and the counter is left
  // at 3 for the next preset.
  for (const std::string& name : settings.presetNames)
    state.presets.emplace_back("Preset_" + std::to_string(state.nextPresetToken++), name);
  for (const auto& adjustment : settings.imagingAdjustments) state.imagingValues[adjustment.name] = adjustment.value;
  state.protocols = {{"HTTP", true, port}, {"HTTPS", false, 443}, {"RTSP", true, settings.rtspPort}};
  state.ntpServers = {{"IPv4", "127.0.0.1"}};
  for (int i = 0; i < settings.relayOutputs; ++i) state.relays.push_back({.token = "Relay" + std::to_string(i)});
  for (int i = 0; i < settings.digitalInputs; ++i) state.inputs.push_back({.token = "Input" + std::to_string(i)});
  state.metadataEvents = settings.metadataEvents;
  if (settings.profileMetadata) {
    for (int source = 0; source < settings.videoSources; ++source)
      for (int profile = 0; profile < settings.profilesPerSource; ++profile)
        state.metadataProfiles.insert(ProfileToken(source, profile));
  }
  // The first profile exists only when there is a source with at least one profile.
  if (!settings.profileAudioEncoder.empty() && settings.videoSources > 0 && settings.profilesPerSource > 0)
    state.profileAudioEncoders[ProfileToken(0, 0)] = settings.profileAudioEncoder;
  return state;
}

}  // namespace tessera::camera
