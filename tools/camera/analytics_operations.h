#pragma once
// The camera's video analytics configuration: the analytics service's operations and the media services'
// analytics configuration operations, all reading and writing the one configuration the state holds.

#include "operations.h"

namespace tessera::camera {

// The configuration a camera of these settings starts with: none, the cell-motion pair or region rules,
// each with a rule of a type a client may not know.
AnalyticsConfigurationState InitialAnalyticsState(const CameraSettings& settings);

Answer GetCompatibleVideoAnalyticsConfigurations(OperationContext& c);
Answer GetVideoAnalyticsConfigurations(OperationContext& c);
Answer SetVideoAnalyticsConfiguration(OperationContext& c);
Answer GetAnalyticsConfigurations(OperationContext& c);

}  // namespace tessera::camera
