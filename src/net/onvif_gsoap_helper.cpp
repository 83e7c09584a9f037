/*
 * Turns the outcome of a SOAP answer into flags in the caller's ResCode and into the owner's
 * authentication and restart state. UpdateAuthState advances that state on refusals, NoteSuccess
 * marks the credentials as accepted, and the finishing methods settle a call that is not to be
 * requeued.
 */
#include "net/onvif_gsoap_helper.h"

#include "host/host_log.h"

namespace {
constexpr int kLogInfo = 0;
constexpr uint32_t kHttpOk = 200;
constexpr uint32_t kHttpUnauthorized = 401;
constexpr int32_t kFaultNotAuthorized = 10;
constexpr int32_t kFaultFailedAuthentication = 11;
}  // namespace

SoapFault OnvifGsoapHelper::ClassifySoapFault(soap* context) { return ::ClassifySoapFault(context); }

void OnvifGsoapHelper::Log(int level, const std::string& text) const {
  if (log) log(level, text.c_str());
}

void OnvifGsoapHelper::StartOver(ResCode& rc) {
  // Straight to the host, not through the owner's log function: the line names the owner itself and
  // keeps its spaces at either end.
  tessera::host::Log(kLogInfo, " StartOver, clearing all requests in queue From OnvifGsoapHelper %s ", name.c_str());
  rc.requeue = false;
  rc.status = ResCode::kFailure;
  restartPending = true;
}

void OnvifGsoapHelper::SetSucceeded(ResCode& rc) {
  rc.requeue = false;
  rc.status = ResCode::kSuccess;
  restartPending = false;
}

// Leaves the same flags as StartOver, but writes no line and is not virtual, so an owner's
// override does not run.
void OnvifGsoapHelper::SetFailed(ResCode& rc) {
  rc.requeue = false;
  rc.status = ResCode::kFailure;
  restartPending = true;
}

void OnvifGsoapHelper::NoteSuccess() {
  // From kAuthNone nothing changes, so a first refusal still gets its immediate retry.
  if (authState != kAuthNone) authState = kAuthAccepted;
}

bool OnvifGsoapHelper::UpdateAuthState(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  const bool authFailure = fault.faultClass == kFaultNotAuthorized || fault.faultClass == kFaultFailedAuthentication ||
                           info.httpStatus == kHttpUnauthorized;
  if (!authFailure) {
    if (info.httpStatus != kHttpOk && reportsHttpStatusOfOtherFailures)
      SetErrorStatus(ipcam::TransportStatus(static_cast<int32_t>(info.httpStatus)));
    return false;
  }
  // The first refusal answers kSuccess, which sends a requeued call at once; a later one answers
  // kFailure and waits. Setting requeue is left to the caller.
  if (authState == kAuthNone) {
    authState = kAuthChallenged;
    Log(kLogInfo, "AUTHSTATE -> Challenged");
    rc.status = ResCode::kSuccess;
  } else {
    if (authState != kAuthDenied) {
      authState = kAuthDenied;
      Log(kLogInfo, "AUTHSTATE -> Denied");
    }
    rc.status = ResCode::kFailure;
  }
  if (!info.digestOffered) rc.useWsSecurity = true;
  if (authState == kAuthDenied) SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
  // Comes after the fault's status: a denied class 10 on HTTP 400 reports 401 and then 400.
  if (info.httpStatus != kHttpOk) SetErrorStatus(ipcam::TransportStatus(static_cast<int32_t>(info.httpStatus)));
  return true;
}
