// The events the event parser hands the device, and the choice of the road they come by.
#include "device/tessera_device.h"
#include "host/event_documents.h"
#include "host/host_log.h"
#include "platform/clock.h"
#include "plugin/ip_plugin_instance.h"

namespace host = tessera::host;
using tessera::device::OnvifInputTrigger;
using tessera::device::VideoInput;
using tessera::settings::EventType;

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMicrosecondsPerMs = 1000;

// When an event happened: the time of the metadata element being parsed, else now.
struct EventStamp {
  EventStamp(int64_t elementSeconds, int64_t elementMicroseconds)
      : seconds(elementSeconds != 0 ? elementSeconds : tessera::platform::WallMs() / kMsPerSecond),
        microseconds(elementSeconds != 0 ? elementMicroseconds : 0) {}
  // The host takes the milliseconds as a 16-bit value.
  int32_t Milliseconds() const { return static_cast<uint16_t>(microseconds / kMicrosecondsPerMs); }

  int64_t seconds;
  int64_t microseconds;
};

int InvertedLevel(int level) {
  switch (level) {
    case OnvifInputTrigger::kNormallyOpen: return OnvifInputTrigger::kNormallyClosed;
    case OnvifInputTrigger::kNormallyClosed: return OnvifInputTrigger::kNormallyOpen;
    default: return OnvifInputTrigger::kNoLevel;
  }
}

}  // namespace

void TesseraDevice::ProcessMetadataFrame(std::string_view element, const std::string& sourceName, bool flush) {
  if (eventParser != nullptr) eventParser->ProcessMetadataFrame(config, std::string(element), *this, sourceName, flush);
}

void TesseraDevice::SetEventTime(int64_t unixSeconds, int64_t microseconds) {
  eventSeconds = unixSeconds;
  eventMicroseconds = microseconds;
}

// The choice goes to the camera-reported record, which lives as long as the device: it holds until the
// next connection starts the types from 0 again, or a later event properties answer rebuilds the record.
void TesseraDevice::ResolveEventSource(bool metadataTrackReady) {
  const EventType current = config.GetMotionEventType().value;
  if (current == EventType::kNone) return;
  EventType choice = current;
  if (metadataTrackReady && metadataWanted) {
    choice = EventType::kMetadata;
  } else if (eventPropertiesOk) {
    choice = EventType::kPull;
  }
  config.SetMotionEventType(choice);
  config.SetInputEventType(choice);
  // The pull point is driven as the device prepares its pass, which came before this choice.
  MarkForPass();

  const auto settled = config.GetMotionEventType();
  const char* address = endpoint.host.c_str();
  const char* source = tessera::settings::ConfigSourceName(settled.source);
  if (settled.value == EventType::kPull) {
    host::Log(host::kLog25, "%s: Using pull-point for event source, config source %s", address, source);
  } else if (settled.value == EventType::kMetadata) {
    host::Log(host::kLog25, "%s: Using streaming metadata for event source, config source %s", address, source);
  } else {
    host::Log(host::kLogError, "%s: Unable to resolve event type, NO MOTION EVENTS POSSIBLE", address);
    config.SetMotionEventType(EventType::kNone);
    config.SetInputEventType(EventType::kNone);
  }
}

void TesseraDevice::OnMotionEvent(bool active, const std::string& sourceToken) {
  const EventStamp stamp(eventSeconds, eventMicroseconds);
  int present = 0;
  inputs.ForEach([&](VideoInput&) { ++present; });
  if (present == 0) return;
  // With several inputs an event that names no source cannot be placed.
  if (present > 1 && sourceToken.empty()) return;
  const std::string token = present == 1 ? std::string() : sourceToken;
  inputs.ForEach([&](VideoInput& input) { input.DispatchEvent(active, stamp.seconds, stamp.microseconds, token); });
}

void TesseraDevice::OnDigitalInput(int index, int level) {
  if (index < 0 || static_cast<std::size_t>(index) >= digitalInputs.size()) return;
  OnvifInputTrigger& input = digitalInputs[static_cast<std::size_t>(index)];
  // The camera reports the electrical level; with digital-input options it knows the idle state, and a
  // normally closed input reads inverted.
  if (level < OnvifInputTrigger::kNoLevel || level > OnvifInputTrigger::kNormallyClosed) level = OnvifInputTrigger::kNoLevel;
  if (digitalInputOptions && input.idleLevel != OnvifInputTrigger::kNormallyOpen) level = InvertedLevel(level);
  input.currentLevel = level;
  const bool alarm = digitalInputOptions
                         ? input.currentLevel != OnvifInputTrigger::kNoLevel && input.currentLevel != input.idleLevel
                         : input.currentLevel == OnvifInputTrigger::kNormallyClosed;
  const EventStamp stamp(eventSeconds, eventMicroseconds);
  host::SendInputTriggerEvent(Number(), static_cast<uint32_t>(index), alarm, stamp.seconds, stamp.Milliseconds());
}

void TesseraDevice::OnAnalyticsEvent(uint32_t ruleId, bool alarm, const std::string& sourceToken,
                                     const ipcam::MetadataGroups& metadata) {
  uint32_t inputNumber = 0;
  for (int slot = 0; slot < inputs.Count(); ++slot) {
    const VideoInput* input = inputs.At(slot);
    if (input != nullptr && input->SourceToken() == sourceToken) {
      inputNumber = static_cast<uint32_t>(input->GetInputNumber());
      break;
    }
  }
  const EventStamp stamp(eventSeconds, eventMicroseconds);
  if (instance == nullptr) {
    // Without the instance there is no document to build the metadata on; the alarm still goes out.
    host::SendRuleAlarmEvent(Number(), inputNumber, ruleId, alarm, stamp.seconds, stamp.Milliseconds());
    return;
  }
  const host::MetadataEventSink sink{instance->MetadataDocument(), [this] { instance->OnClose(); }};
  host::SendRuleMetadataEvent(sink, Number(), inputNumber, ruleId, alarm, metadata, stamp.seconds, stamp.Milliseconds());
}
