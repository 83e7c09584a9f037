// The metadata track of a stream, cut into complete elements for the device's event parser.
#include <fmt/format.h>

#include "context/context.h"
#include "host/host_log.h"
#include "settings/camera_config.h"

namespace tessera::context {

void Context::FeedMetadata(const std::uint8_t* bytes, std::uint32_t length, int64_t seconds, int64_t microseconds,
                           bool endOfFrame) {
  using settings::EventType;
  const EventType type = device.Config().GetMotionEventType().value;
  if (type != EventType::kMetadata && type != EventType::kBoth) return;
  std::string source;
  bool named = false;
  const bool kept = metadataFramer.Feed(bytes, length, endOfFrame, [&](std::string_view element, bool flush) {
    if (!named) {
      source = device.GetInputName(input.GetInputNumber());
      named = true;
    }
    device.SetEventTime(seconds, microseconds);
    device.ProcessMetadataFrame(element, source, flush);
  });
  if (!kept) {
    host::LogText(host::kLog50, fmt::format("{}: {} Context {} metadata not being processed.  Check onvif config file.",
                                            device.CameraAddress(), displayName, streamNumber));
  }
  // The time of a framed element holds while its document stays open; with none open it is over.
  if (metadataFramer.Idle()) device.SetEventTime(0, 0);
}

void Context::ResetMetadataParser() {
  device.SetEventTime(0, 0);
  metadataFramer.Reset();
}

}  // namespace tessera::context
