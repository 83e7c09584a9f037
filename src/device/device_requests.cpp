// The one skeleton that every device request runs through, and the table from request kind to builder.
#include <algorithm>
#include <exception>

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

std::shared_ptr<SoapCall> TesseraDevice::NewCall(SoapCallKind kind, const char* prepareTag, const char* processTag,
                                                 SendBody send, ReceiveBody receive, LogWording wording) {
  const bool device = wording == LogWording::kDevice;
  auto sendFunction = [this, prepareTag, device, send = std::move(send)](const SoapCall& call) {
    const char* address = endpoint.host.c_str();
    host::Log(host::kLogInfo, device ? "%s: Device Preparing request %s" : "%s: Preparing request %s", address,
              prepareTag);
    soap* context = SessionContext();
    if (context == nullptr) return;
    try {
      send(context, call);
    } catch (const std::exception& e) {
      host::Log(host::kLogError, "%s: ERROR Preparing request %s (%s)", address, prepareTag, e.what());
    }
  };
  auto receiveFunction = [this, kind, processTag, device, receive = std::move(receive)](const SoapCall& call) {
    ResCode rc;
    rc.status = ResCode::kFailure;
    rc.message = processTag;
    host::Log(host::kLogInfo, device ? "%s: Device Processing response %s" : "%s: Processing response %s",
              endpoint.host.c_str(), processTag);
    if (soap* context = SessionContext()) receive(context, rc, call);
    if (!rc.requeue) {
      if (const auto it = std::find(queuedKinds.begin(), queuedKinds.end(), kind); it != queuedKinds.end())
        queuedKinds.erase(it);
    }
    return rc;
  };
  return std::make_shared<SoapCall>(kind, std::move(sendFunction), std::move(receiveFunction));
}

std::shared_ptr<SoapCall> TesseraDevice::MakeRequest(SoapCallKind kind) {
  for (auto make : {&TesseraDevice::MakeSequenceRequest, &TesseraDevice::MakeIoRequest,
                    &TesseraDevice::MakeNetworkRequest, &TesseraDevice::MakeEventRequest,
                    &TesseraDevice::MakeMediaRequest}) {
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
