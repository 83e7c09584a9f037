#pragma once
// The video encoder answers of the Media1 and Media2 services, which the media operation tables list.

#include <string>

#include "operations.h"

namespace tessera::camera {

std::string EncoderToken(int source, int profile);

// GetProfile over Media1, with the profile element written by the caller's function ("trt:Profile").
Answer Media1Profile(OperationContext& c, std::string (*profileXml)(const CameraSettings&, int, int));
Answer Media1EncoderOptions(OperationContext& c);
Answer Media1EncoderConfigurations(OperationContext& c);
Answer Media1EncoderConfiguration(OperationContext& c);
Answer Media2EncoderOptions(OperationContext& c);
Answer Media2EncoderConfigurations(OperationContext& c);

}  // namespace tessera::camera
