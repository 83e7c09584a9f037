// The skeleton that every request of a context runs through, the context's queue, and the answer
// prologues and tails the chains share.
#include <exception>

#include <fmt/format.h>
#include <stdsoap2.h>

#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"

namespace tessera::context {

std::string Context::RequestLine(Wording wording, bool prepare, const char* requestName) const {
  const std::string& address = device.CameraAddress();
  const char* verb = prepare ? "Preparing request" : "Processing response";
  switch (wording) {
    case Wording::kDot:
      return fmt::format("{}: Context {}. {} {}", address, displayName, verb, requestName);
    case Wording::kBracket:
      return fmt::format("{}: Context [{}] preparing request {}", address, displayName, requestName);
    case Wording::kBracketProfile:
      return fmt::format("{}: Context [{}] preparing request {} profile {}", address, displayName, requestName,
                         profileToken);
    case Wording::kDotProfile:
      return fmt::format("{}: Context {}. {} {} profile {}", address, displayName, verb, requestName, profileToken);
    case Wording::kPlain:
      return fmt::format("{}: {} {}", address, verb, requestName);
    case Wording::kContextOnly:
      return fmt::format("{}: Context {} {}", address, verb, requestName);
  }
  return {};
}

std::shared_ptr<SoapCall> Context::NewCall(const RequestShape& shape, SendBody send, ReceiveBody receive) {
  // A request to an empty address would go to whatever the transport makes of it; a camera without
  // the service gets no request at all.
  if (shape.service.empty()) {
    LogLine(host::kLog50, fmt::format("No service address for {}", shape.name));
    return nullptr;
  }
  const std::string* service = &shape.service;
  auto sendFunction = [this, shape, service, send = std::move(send)](const SoapCall& call) {
    host::LogText(host::kLogInfo, RequestLine(shape.prepare, true, shape.prepareName));
    soap* context = SessionContext();
    if (context == nullptr || service->empty()) return;
    try {
      const int result = send(context, call);
      static_cast<void>(result);  // the answer decides
    } catch (const std::exception& e) {
      host::LogText(host::kLogError, fmt::format("{}: ERROR Preparing request {} ({})", device.CameraAddress(),
                                                 shape.prepareName, e.what()));
    }
  };
  auto receiveFunction = [this, shape, receive = std::move(receive)](const SoapCall& call) {
    ResCode rc;
    rc.status = ResCode::kFailure;
    rc.message = shape.name;
    host::LogText(host::kLogInfo, RequestLine(shape.process, false, shape.name));
    soap* context = SessionContext();
    if (context == nullptr) return rc;
    try {
      receive(context, rc, call);
    } catch (const std::exception& e) {
      host::LogText(host::kLogError, fmt::format("{}: ERROR Processing response {} ({})", device.CameraAddress(),
                                                 shape.name, e.what()));
    }
    return rc;
  };
  return std::make_shared<SoapCall>(shape.kind, std::move(sendFunction), std::move(receiveFunction));
}

std::shared_ptr<SoapCall> Context::MakeRequest(SoapCallKind kind) {
  for (auto make : {&Context::MakeMedia1Request, &Context::MakeMedia2Request,
                    &Context::MakeStreamUriRequest}) {
    if (auto call = (this->*make)(kind)) return call;
  }
  return nullptr;
}

soap* Context::SessionContext() const { return soapSession ? soapSession->Context() : nullptr; }

void Context::QueueSoapCall(std::shared_ptr<SoapCall> call) {
  if (!call || !device.IsEnabled() || device.IsReconnectScheduled()) return;
  if (!soapSession) {
    soapSession = device.CreateContextSession(
        [this](NetworkErrorInfo info, const std::string& name) { return OnSessionNetworkError(info, name); });
    if (!soapSession) return;
  }
  soapSession->QueueBack(std::move(call));
}

void Context::QueueSoapCallFront(std::shared_ptr<SoapCall> call) {
  if (!call || !device.IsEnabled() || device.IsReconnectScheduled()) return;
  if (!soapSession) {
    soapSession = device.CreateContextSession(
        [this](NetworkErrorInfo info, const std::string& name) { return OnSessionNetworkError(info, name); });
    if (!soapSession) return;
  }
  soapSession->QueueFront(std::move(call));
}

ResCode Context::OnSessionNetworkError(NetworkErrorInfo info, const std::string& requestName) {
  ClearSoapQueue();
  return device.OnNetworkError(info, requestName);
}

bool Context::HasQueuedSoapCalls() const {
  return soapSession && (soapSession->HasWork());
}

bool Context::SoapQueueStarted() const { return soapSession && soapSession->IsRequestInFlight(); }

bool Context::SoapQueueWaiting() const { return soapSession && soapSession->IsKickPending(); }

void Context::ResumeSoapQueue() {
  if (soapSession) soapSession->Kick();
}

void Context::ClearSoapQueue() {
  if (soapSession) soapSession->ClearQueue();
}

void Context::CheckSoapResult(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) {
    if (authState == kAuthChallenged) {
      rc.RetryNow();
    } else if (authState == kAuthDenied) {
      rc.RetryLater();
      ReportSoapFault(SessionContext(), rc.message.c_str());
    }
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

void Context::CheckSoapResultQuiet(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) rc.Requeue();
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

void Context::SoftFailure(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) {
    rc.Requeue();
  } else {
    SetSucceeded(rc);
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

bool Context::Faulted(soap* context, ResCode& rc, const SoapCall& call, Prologue prologue) {
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError == SOAP_OK) return false;
  (this->*prologue)(fault, rc, call.lastResult);
  return true;
}

void Context::Handled(ResCode& rc) {
  SetSucceeded(rc);
  SetErrorStatus(ipcam::TransportStatus::Ok());
}

std::shared_ptr<SoapCall> Context::NextStep(SoapCallKind kind, int32_t mode, const SoapCall::Params* params) {
  auto next = MakeRequest(kind);
  if (next) {
    if (params != nullptr) next->params = *params;
    next->mode = mode;
  }
  return next;
}

void Context::QueueRereadAfterWrite(SoapCallKind optionsKind, SoapCallKind uriKind, int32_t uriMode) {
  // Both go to the front, so the one queued last runs first.
  QueueSoapCallFront(NextStep(uriKind, uriMode));
  QueueSoapCallFront(NextStep(optionsKind, kReread));
}

Context::EncoderWish Context::WishOf(const SoapCall& call) {
  EncoderWish wish;
  wish.standard = call.Get<int>("Standard");
  wish.width = call.Get<int>("Width");
  wish.height = call.Get<int>("Height");
  wish.quality = call.Get<float>("Quality");
  wish.frameRate = call.Get<int>("Framerate");
  return wish;
}

ipcam::TransportStatus Context::ReportSoapFault(soap* context, const char* text) {
  if (context == nullptr) return ipcam::TransportStatus::None();
  return SoapFaultReporter(context, device.CameraAddress(), text, GetDeviceNumber(), input.GetInputNumber(),
                           streamNumber, [](int level, const std::string& line) { host::LogText(level, line); });
}

}  // namespace tessera::context
