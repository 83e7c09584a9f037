#pragma once
// The video encoder answers of the Media1 and Media2 services, which the media operation tables list.

#include <string>

#include "operations.h"

namespace tessera::camera {

std::string EncoderToken(int source, int profile);

// The encoder configuration of the profile: its default, or what a write left.
EncoderSetting CurrentEncoder(const CameraSettings& settings, const CameraState& state, int source, int profile);

// GetProfile over Media1, with the profile element written by the caller's function ("trt:Profile").
Answer Media1Profile(OperationContext& c,
                     std::string (*profileXml)(const CameraSettings&, const CameraState&, int, int));
Answer Media1EncoderOptions(OperationContext& c);
Answer Media1EncoderConfigurations(OperationContext& c);
Answer Media1EncoderConfiguration(OperationContext& c);
Answer Media2EncoderOptions(OperationContext& c);
Answer Media2EncoderConfigurations(OperationContext& c);
// SetVideoEncoderConfiguration: the encoding, size, quality and frame-rate limit of a known token are
// kept for every later answer.
Answer Media1SetEncoderConfiguration(OperationContext& c);
Answer Media2SetEncoderConfiguration(OperationContext& c);

}  // namespace tessera::camera
