// The start of a stream's profile set-up, its retry, and the profile initialisers of both media services.
#include "context/context.h"
#include "host/host_log.h"
#include "soapH.h"

namespace tessera::context {
namespace {

void FillSummary(VideoEncoderSummary& summary, const tt__VideoSourceConfiguration* source) {
  summary = VideoEncoderSummary{};
  if (source == nullptr) return;
  summary.name = source->Name;
  summary.token = source->token;
  summary.sourceToken = source->SourceToken;
  if (source->ViewMode != nullptr) summary.viewMode = *source->ViewMode;
  if (source->Bounds != nullptr) {
    summary.x = source->Bounds->x;
    summary.y = source->Bounds->y;
    summary.width = source->Bounds->width;
    summary.height = source->Bounds->height;
  }
}

}  // namespace

void Context::SelectEventSource1(const tt__Profile& profile) {
  device.MarkEventSource(profile.MetadataConfiguration != nullptr);
}

void Context::SelectEventSource2(const tr2__MediaProfile& profile) {
  device.MarkEventSource(profile.Configurations != nullptr && profile.Configurations->Metadata != nullptr);
}

void Context::StartProfileRequests() {
  if (profileRequestsStarted) {
    // A refused timer counts as none: the next start tries again.
    if (!profileRetryTimer.Pending())
      profileRetryTimer.Schedule(std::chrono::milliseconds(kProfileRetryMs), [this] { QueueFirstProfileRequest(); });
    return;
  }
  profileRequestsStarted = true;
  QueueFirstProfileRequest();
}

void Context::QueueFirstProfileRequest() {
  if (!device.UsesMedia1() && !device.Media2Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetProfiles));
  } else if (!device.Media1Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::TrtGetProfile));
  }
}

void Context::InitMedia1(const tt__Profile& profile) {
  LogLine(host::kLog25, "Initializing");
  profileName = profile.Name;
  if (device.Manufacturer() == "Pelco" && stream) stream->SetMode("Pelco Optera");
  FillSummary(videoSource, profile.VideoSourceConfiguration);
  videoEncoderToken = profile.VideoEncoderConfiguration != nullptr ? profile.VideoEncoderConfiguration->token : "";
  if (!videoEncoderToken.empty() && !device.Media1Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::TrtGetVideoEncoderConfigurationOptions));
  }
  // The profile's metadata configuration and its read (at the front) come with the metadata track; the
  // PTZ configuration, node and presets reads with PTZ. Both join here, before the stream URI.
  if (profile.PTZConfiguration != nullptr) ptzNodeToken = profile.PTZConfiguration->NodeToken;
  if (device.PtzAddress().empty()) device.ClearPtzInput(input.GetInputNumber());
  QueueSoapCall(MakeRequest(SoapCallKind::TrtGetStreamUri));
}

void Context::InitMedia2(const tr2__MediaProfile& profile) {
  LogLine(host::kLog25, "Initializing");
  // The profile names its encoder whichever service gave the device its profile list.
  const tr2__ConfigurationSet* set = profile.Configurations;
  videoEncoderToken = set != nullptr && set->VideoEncoder != nullptr ? set->VideoEncoder->token : "";
  if (!videoEncoderToken.empty() && !device.Media2Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetVideoEncoderConfigurationOptions));
  }
  profileName = profile.Name;
  if (device.Manufacturer() == "Pelco" && stream) stream->SetMode("Pelco Optera");
  // The metadata configurations read and the PTZ reads join here with the metadata track and PTZ.
  if (device.PtzAddress().empty()) device.ClearPtzInput(input.GetInputNumber());
  QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetStreamUri));
}

}  // namespace tessera::context
