// The metadata configuration of a stream's profile when the camera's events come from the metadata
// stream: find the camera's configuration, give it events where it has none, and add it to the profile,
// over Media1 or Media2.
#include <fmt/format.h>

#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr const char* kAddTypeParam = "ConfigurationType";
constexpr const char* kAddTokenParam = "ConfigurationToken";

// A profile's configuration that already names events or analytics is used as it is.
bool CarriesEventsOrAnalytics(const tt__MetadataConfiguration* configuration) {
  return configuration != nullptr && (configuration->Events != nullptr || configuration->Analytics != nullptr);
}

}  // namespace

void Context::StartMetadataConfiguration(const tt__MetadataConfiguration* profileConfiguration, SoapCallKind read) {
  if (!device.StreamingMetadata()) return;
  if (CarriesEventsOrAnalytics(profileConfiguration)) {
    metadataConfiguration = CopyMetadataConfiguration(*profileConfiguration);
    return;
  }
  if (!metadataConfiguration) QueueSoapCallFront(MakeRequest(read));
}

void Context::QueueAddMetadataConfiguration2() {
  auto add = MakeRequest(K::Tr2AddConfiguration);
  if (add) {
    add->Set(kAddTypeParam, tr2__ConfigurationEnumeration::Metadata);
    add->Set(kAddTokenParam, metadataConfigurationToken);
  }
  QueueSoapCallFront(std::move(add));
}

void Context::MetadataSoftFailure(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) {
    if (authState == kAuthChallenged) {
      rc.RetryNow();
    } else if (authState == kAuthDenied) {
      rc.RetryLater();
      ReportSoapFault(SessionContext(), rc.message.c_str());
    }
  } else {
    // Not an authentication matter: the set-up goes on without a metadata configuration.
    SetSucceeded(rc);
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

std::shared_ptr<SoapCall> Context::MakeMetadataRequest(SoapCallKind kind) {
  using Media = MediaBindingProxy;
  using Media2 = Media2BindingProxy;
  using net::SendTo;
  const std::string& media1 = device.Media1Address();
  const std::string& media2 = device.Media2Address();
  switch (kind) {
    case K::TrtGetCompatibleMetadataConfigurations:
      return requests.MakeTo(
          media1,
          {kind, "trtGetCompatibleMetadataConfigurations",
           SendTo(&Media::send_GetCompatibleMetadataConfigurations, media1,
                  [this](_trt__GetCompatibleMetadataConfigurations& r) { r.ProfileToken = profileToken; })},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetCompatibleMetadataConfigurationsResponse response;
            MediaBindingProxy(context).recv_GetCompatibleMetadataConfigurations(response);
            if (Faulted(context, rc, call, &Context::MetadataSoftFailure)) return;
            if (response.Configurations.empty() || response.Configurations.front() == nullptr) return;
            Accepted();
            const tt__MetadataConfiguration& first = *response.Configurations.front();
            metadataConfigurationToken = first.token;
            if (first.Events != nullptr) {
              QueueSoapCallFront(MakeRequest(K::TrtAddMetadataConfiguration));
            } else {
              metadataConfiguration = CopyMetadataConfiguration(first);
              QueueSoapCallFront(MakeRequest(K::TrtSetMetadataConfiguration));
            }
            Handled(rc);
          });
    case K::TrtSetMetadataConfiguration:
      return requests.MakeTo(
          media1,
          {kind, "trtSetMetadataConfiguration",
           [this](soap* context, const SoapCall&) {
             if (!metadataConfiguration) return SOAP_OK;
             _trt__SetMetadataConfiguration request;
             // With an empty Events element: a configuration without one carries no
             // events, however often it is added to the profile.
             request.Configuration = BuildMetadataConfiguration(context, *metadataConfiguration);
             request.ForcePersistence = true;
             const int sent = MediaBindingProxy(context).send_SetMetadataConfiguration(device.Media1Address().c_str(),
                                                                                       nullptr, &request);
             if (sent != SOAP_OK) metadataConfiguration.reset();
             return sent;
           }},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__SetMetadataConfigurationResponse response;
            MediaBindingProxy(context).recv_SetMetadataConfiguration(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResult)) {
              metadataConfiguration.reset();
              return;
            }
            Accepted();
            host::LogText(host::kLogInfo, device.CameraAddress() + " set metadata configuration succeeded");
            QueueSoapCallFront(MakeRequest(K::TrtAddMetadataConfiguration));
            Handled(rc);
            metadataConfiguration.reset();
          });
    case K::TrtAddMetadataConfiguration:
      return requests.MakeTo(
          media1,
          {kind, "trtAddMetadataConfiguration",
           SendTo(&Media::send_AddMetadataConfiguration, media1,
                  [this](_trt__AddMetadataConfiguration& r) {
                    r.ProfileToken = profileToken;
                    r.ConfigurationToken = metadataConfigurationToken;
                  })},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__AddMetadataConfigurationResponse response;
            MediaBindingProxy(context).recv_AddMetadataConfiguration(response);
            if (Faulted(context, rc, call, &Context::MetadataSoftFailure)) return;
            Accepted();
            host::LogText(host::kLog25, device.CameraAddress() + " add metadata configuration succeeded");
            metadataConfigured = true;
            Handled(rc);
            rc.changed = true;
          });
    case K::Tr2GetMetadataConfigurations:
      return requests.MakeTo(
          media2,
          {kind, "tr2GetMetadataConfigurations",
           SendTo(&Media2::send_GetMetadataConfigurations, media2,
                  [this](tr2__GetConfiguration& r) { r.ProfileToken = &profileToken; })},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tr2__GetMetadataConfigurationsResponse response;
            Media2BindingProxy(context).recv_GetMetadataConfigurations(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResultQuiet)) {
              device.ClearStreamingMetadata();
              return;
            }
            Accepted();
            SetSucceeded(rc);
            if (response.Configurations.empty() || response.Configurations.front() == nullptr) {
              device.ClearStreamingMetadata();
              LogLine(host::kLog25,
                      "No Metadata Configurations, falling back to PullPoint tr2GetMetadataConfigurations");
              return;
            }
            const tt__MetadataConfiguration& first = *response.Configurations.front();
            metadataConfigurationToken = first.token;
            if (first.Events != nullptr) {
              QueueAddMetadataConfiguration2();
            } else {
              metadataConfiguration = CopyMetadataConfiguration(first);
              QueueSoapCallFront(MakeRequest(K::Tr2SetMetadataConfiguration));
            }
          });
    case K::Tr2SetMetadataConfiguration:
      return requests.MakeTo(media2,
                             {kind, "tr2SetMetadataConfiguration",
                              [this](soap* context, const SoapCall&) {
                                if (!metadataConfiguration) return SOAP_OK;
                                _tr2__SetMetadataConfiguration request;
                                request.Configuration = BuildMetadataConfiguration(context, *metadataConfiguration);
                                return Media2BindingProxy(context).send_SetMetadataConfiguration(
                                    device.Media2Address().c_str(), nullptr, &request);
                              },
                              "SetMetadataConfiguration"},
                             Lines(Wording::kDot, Wording::kDot),
                             [this](soap* context, ResCode& rc, const SoapCall& call) {
                               tr2__SetConfigurationResponse response;
                               Media2BindingProxy(context).recv_SetMetadataConfiguration(response);
                               // A refused write keeps the copy.
                               if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
                               Accepted();
                               QueueAddMetadataConfiguration2();
                               Handled(rc);
                               metadataConfiguration.reset();
                             });
    default:
      return nullptr;
  }
}

}  // namespace tessera::context
