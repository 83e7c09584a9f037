#pragma once
// The metadata configuration of both media services: listed, written (its Events element) and added to
// profiles, which then carry it in their answers.

#include <string>

#include "operations.h"

namespace tessera::camera {

inline constexpr const char* kMetadataToken = "MetadataConfig_0";

// The configuration as the element (tt:MetadataConfiguration in a Media1 profile, tr2:Metadata in a
// Media2 one, tr2:Configurations or trt:Configurations in a list).
std::string MetadataConfigurationXml(const CameraState& state, std::string_view element);
// The profile's configuration element, or nothing when none was added to it.
std::string ProfileMetadataXml(const CameraState& state, std::string_view profileToken, std::string_view element);

Answer Media1CompatibleMetadataConfigurations(OperationContext& c);
Answer Media1SetMetadataConfiguration(OperationContext& c);
Answer Media1AddMetadataConfiguration(OperationContext& c);
Answer Media2MetadataConfigurations(OperationContext& c);
Answer Media2SetMetadataConfiguration(OperationContext& c);
Answer Media2AddConfiguration(OperationContext& c);

}  // namespace tessera::camera
