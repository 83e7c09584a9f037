// The camera's video sources and its Media1 and Media2 profiles, with the fall back from Media2 to Media1.
#include "device/tessera_device.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapDeviceIOBindingProxy.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"

namespace host = tessera::host;

std::shared_ptr<SoapCall> TesseraDevice::MakeMediaRequest(SoapCallKind kind) {
  using K = SoapCallKind;
  using tessera::net::SendTo;
  switch (kind) {
    case K::TmdGetVideoSources:
      return requests.Make(
          {kind, "tmdGetVideoSources", SendTo(&DeviceIOBindingProxy::send_GetVideoSources, services.deviceIo)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            tmd__GetResponse response;
            DeviceIOBindingProxy(context).recv_GetVideoSources(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError == SOAP_OK) {
              SettleAuthState();
              videoSourceTokens = response.Token;
              if (videoSourceTokens.empty()) {
                ReportSoapFault(context, " No Video Sources in response");
              } else {
                SetErrorStatus(ipcam::TransportStatus::Ok());
              }
              SetSucceeded(rc);
              return;
            }
            if (UpdateAuthState(fault, rc, call.lastResult)) rc.Requeue();
            const uint32_t http = call.lastResult.httpStatus;
            if (http != 400 && http != 500 && fault.faultClass == 0 && fault.soapError != SOAP_TAG_MISMATCH) {
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            // A camera without the device-IO service answers 400, 500, a fault or a foreign document.
            SetSucceeded(rc);
          });
    case K::TrtGetProfiles:
      return requests.Make(
          {kind, "trtGetProfiles", SendTo(&MediaBindingProxy::send_GetProfiles, services.media), "GetProfiles"},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetProfilesResponse response;
            MediaBindingProxy(context).recv_GetProfiles(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
                SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              } else {
                rc.RetryLater();
                ReportSoapFault(context, rc.message.c_str());
                SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
              }
              return;
            }
            if (ProfileIndexMissing(response.Profiles.size(), rc)) return;
            SetSucceeded(rc);
            ConfigureInputsFromProfiles(rc, response.Profiles);
            ProfilesConfigured(rc);
          });
    case K::Tr2GetProfiles:
      return requests.Make(
          {kind, "tr2GetProfiles",
           SendTo(&Media2BindingProxy::send_GetProfiles, services.media2,
                  [](_tr2__GetProfiles& request) { request.Type.push_back("All"); }),
           "tr2GetPofiles"},
          [this](tessera::net::RequestHalf half, const char* name) { return DeviceLine(half, name); },
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tr2__GetProfilesResponse response;
            Media2BindingProxy(context).recv_GetProfiles(response);
            const SoapFault fault = ClassifySoapFault(context);
            const auto revert = [&] {
              useMedia1 = true;
              QueueSoapCallFront(MakeRequest(SoapCallKind::TrtGetProfiles));
              SetSucceeded(rc);
            };
            if (fault.soapError != SOAP_OK) {
              const uint32_t http = call.lastResult.httpStatus;
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
              } else if (http == 400 || http == 500 || fault.soapError == SOAP_TAG_MISMATCH ||
                         fault.soapError == SOAP_SYNTAX_ERROR || fault.soapError == SOAP_NO_DATA) {
                host::Log(host::kLogError, "%s: Media2 GetProfiles returned invalid xml or server error, revert to using media1.",
                          endpoint.host.c_str());
                revert();
              } else {
                rc.RetryLater();
                ReportSoapFault(context, rc.message.c_str());
                SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
                return;
              }
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            if (response.Profiles.empty()) {
              host::Log(host::kLog25, "%s: return empty profiles with media2, revert to using media.",
                        endpoint.host.c_str());
              revert();
              return;
            }
            if (ProfileIndexMissing(response.Profiles.size(), rc)) return;
            SetSucceeded(rc);
            ConfigureInputsFromMedia2Profiles(rc, response.Profiles);
            ProfilesConfigured(rc);
          });
    default:
      return nullptr;
  }
}
