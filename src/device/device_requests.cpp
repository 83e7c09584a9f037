// What every device request shares: the table from request kind to builder, the turn's bookkeeping of
// queued kinds, and the answer prologues and tails.
#include <algorithm>

#include "device/tessera_device.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"

namespace host = tessera::host;

namespace tessera::device {

bool IsSoapFaultAnswer(int32_t soapError) {
  return soapError == SOAP_FAULT || soapError == SOAP_CLI_FAULT || soapError == SOAP_SVR_FAULT;
}

}  // namespace tessera::device

std::string TesseraDevice::DeviceLine(tessera::net::RequestHalf half, const char* name) const {
  return endpoint.host + ": Device " + tessera::net::RequestVerb(half) + " " + name;
}

void TesseraDevice::AnswerHandled(const SoapCall& call, const ResCode& rc) {
  if (rc.requeue) return;
  if (const auto it = std::find(queuedKinds.begin(), queuedKinds.end(), call.kind); it != queuedKinds.end())
    queuedKinds.erase(it);
  // The sequence of a camera with a media service ends with the profiles configured; an answer that
  // leaves nothing to run before that, or before the services are known, would leave the device silent
  // for good. A camera that lists no media service has no profiles to wait for: its sequence ends there.
  const bool servicesKnown = !services.device.empty();
  const bool profilesExpected = !services.media.empty() || !services.media2.empty();
  if (!queuedKinds.empty() || profilesReady || (servicesKnown && !profilesExpected) || !enabled || !session ||
      postedReconnect.Pending() || pendingRestart.Pending() || reconnectTimer.Pending())
    return;
  host::Log(host::kLogError, "%s: The connection sequence has nothing to run after %s", endpoint.host.c_str(),
            SoapCallKindName(call.kind));
  if (errorStatus <= 0) SetErrorStatus(ipcam::TransportStatus::Failed());
  PostReconnect();
}

std::shared_ptr<SoapCall> TesseraDevice::MakeRequest(SoapCallKind kind) {
  for (auto make :
       {&TesseraDevice::MakeSequenceRequest, &TesseraDevice::MakeIoRequest, &TesseraDevice::MakeNetworkRequest,
        &TesseraDevice::MakeEventRequest, &TesseraDevice::MakeMediaRequest, &TesseraDevice::MakeRecordingRequest}) {
    if (auto call = (this->*make)(kind)) return call;
  }
  return nullptr;
}

void TesseraDevice::QueueOnce(SoapCallKind kind) {
  if (std::find(queuedKinds.begin(), queuedKinds.end(), kind) != queuedKinds.end()) return;
  QueueSoapCall(MakeRequest(kind));
}

void TesseraDevice::AnswerSucceeded(ResCode& rc, bool clearErrorStatus) {
  SettleAuthState();
  if (clearErrorStatus) SetErrorStatus(ipcam::TransportStatus::Ok());
  SetSucceeded(rc);
}

void TesseraDevice::HandleSoapStatus(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) rc.Requeue();
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

bool TesseraDevice::Answered(soap* context, ResCode& rc, const SoapCall& call) {
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    HandleSoapStatus(fault, rc, call.lastResult);
    return false;
  }
  SettleAuthState();
  return true;
}

bool TesseraDevice::ProfileIndexMissing(std::size_t profiles, ResCode& rc) {
  if (options.profileIndex == -1 || static_cast<uint32_t>(options.profileIndex) < profiles) return false;
  rc.RetryLater();
  host::Log(host::kLog50, "%s profile %u does not exist", endpoint.host.c_str(),
            static_cast<uint32_t>(options.profileIndex));
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(SoapFault{})));
  return true;
}

void TesseraDevice::ProfilesConfigured(ResCode& rc) {
  SetErrorStatus(ipcam::TransportStatus::Ok());
  profilesReady = true;
  rc.changed = true;
}
