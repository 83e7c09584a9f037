#pragma once
// The audio configurations of both media services: the audio source, the audio encoders the camera
// offers, their options, and which encoder each profile holds.

#include <string>
#include <string_view>

#include "operations.h"

namespace tessera::camera {

// The profile's audio encoder configuration as the element named, or nothing when it holds none.
std::string ProfileAudioEncoderXml(const CameraSettings& settings, const CameraState& state,
                                   std::string_view profileToken, std::string_view element, bool media2);

Answer Media1CompatibleAudioSourceConfigurations(OperationContext& c);
Answer Media1AddAudioSourceConfiguration(OperationContext& c);
Answer Media1CompatibleAudioEncoderConfigurations(OperationContext& c);
Answer Media1AddAudioEncoderConfiguration(OperationContext& c);
Answer Media1AudioEncoderConfigurationOptions(OperationContext& c);
Answer Media1SetAudioEncoderConfiguration(OperationContext& c);

Answer Media2AudioSourceConfigurations(OperationContext& c);
Answer Media2AudioEncoderConfigurations(OperationContext& c);
Answer Media2AudioEncoderConfigurationOptions(OperationContext& c);
Answer Media2SetAudioEncoderConfiguration(OperationContext& c);
// The audio decoder of the audio output (AudioDecoderConfig_0) and its options: G.711 (PCMU) at 8 kHz.
Answer Media1AudioDecoderConfigurationOptions(OperationContext& c);
Answer Media1AudioDecoderConfigurations(OperationContext& c);
Answer Media2AudioDecoderConfigurationOptions(OperationContext& c);
Answer Media2AudioDecoderConfigurations(OperationContext& c);
// An AddConfiguration of an AudioSource or AudioEncoder reference; false when the type is another.
bool Media2AddAudioConfiguration(OperationContext& c, const std::string& profile, const std::string& type,
                                 const std::string& token, Answer& answer);

}  // namespace tessera::camera
