// The start of a stream's profile set-up, its retry, and the profile initialisers of both media services.
#include "context/context.h"
#include "host/host_log.h"
#include "soapH.h"

namespace tessera::context {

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
  sourceSummary = VideoSourceSummary::Fill(profile.VideoSourceConfiguration);
  videoEncoderToken = profile.VideoEncoderConfiguration != nullptr ? profile.VideoEncoderConfiguration->token : "";
  if (!videoEncoderToken.empty() && !device.Media1Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::TrtGetVideoEncoderConfigurationOptions));
  }
  // The metadata configuration's read goes to the front, before the encoder; the PTZ configuration,
  // node and presets reads join here, before the stream URI.
  StartMetadataConfiguration(profile.MetadataConfiguration, SoapCallKind::TrtGetCompatibleMetadataConfigurations);
  if (profile.PTZConfiguration != nullptr) ptzNodeToken = profile.PTZConfiguration->NodeToken;
  StartPtzRequests();
  QueueSoapCall(MakeRequest(SoapCallKind::TrtGetStreamUri));
}

void Context::InitMedia2(const tr2__MediaProfile& profile) {
  LogLine(host::kLog25, "Initializing");
  // The profile names its encoder whichever service gave the device its profile list.
  const tr2__ConfigurationSet* set = profile.Configurations;
  if (set != nullptr && set->VideoEncoder != nullptr) videoEncoderToken = set->VideoEncoder->token;
  if (!videoEncoderToken.empty() && !device.Media2Address().empty()) {
    QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetVideoEncoderConfigurationOptions));
  }
  profileName = profile.Name;
  if (device.Manufacturer() == "Pelco" && stream) stream->SetMode("Pelco Optera");
  StartMetadataConfiguration(profile.Configurations != nullptr ? profile.Configurations->Metadata : nullptr,
                             SoapCallKind::Tr2GetMetadataConfigurations);
  // The node token is the one the device took from the profile.
  StartPtzRequests();
  QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetStreamUri));
}

}  // namespace tessera::context
