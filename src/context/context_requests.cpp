// What every request of a context shares: the wordings of its lines, the context's queue, and the answer
// prologues and tails the chains share.
#include <fmt/format.h>
#include <stdsoap2.h>

#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"

namespace tessera::context {

std::string Context::WordedLine(Wording wording, net::RequestHalf half, const char* requestName) const {
  const std::string& address = device.CameraAddress();
  const char* verb = net::RequestVerb(half);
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
    case Wording::kNone:
      return {};
  }
  return {};
}

net::RequestLine Context::Lines(Wording send, Wording receive) const {
  return [this, send, receive](net::RequestHalf half, const char* name) {
    return WordedLine(half == net::RequestHalf::kSend ? send : receive, half, name);
  };
}

std::shared_ptr<SoapCall> Context::MakeRequest(SoapCallKind kind) {
  for (auto make : {&Context::MakeMedia1Request, &Context::MakeMedia2Request, &Context::MakeStreamUriRequest,
                    &Context::MakeMetadataRequest, &Context::MakePtzRequest, &Context::MakePtzMotionRequest,
                    &Context::MakeAnalyticsRequest}) {
    if (auto call = (this->*make)(kind)) return call;
  }
  return nullptr;
}

soap* Context::SessionContext() const { return soapSession ? soapSession->Context() : nullptr; }

void Context::Queue(std::shared_ptr<SoapCall> call, onvif::QueueEnd end) {
  if (!call || !device.IsEnabled() || device.IsReconnectScheduled()) return;
  if (!soapSession) {
    soapSession = device.CreateContextSession(
        [this](NetworkErrorInfo info, const std::string& name) { return OnSessionNetworkError(info, name); });
    if (!soapSession) return;
  }
  soapSession->Queue(std::move(call), end);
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
