#include "net/soap_request_queue.h"

#include <curl/curl.h>
#include <stdsoap2.h>

#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "host/host_log.h"
#include "net/curl_http_plugin.h"
#include "net/queue_mgr.h"
#include "net/soap_fault.h"
#include "net/soap_session.h"
#include "net/transport_status.h"
#include "util/uri.h"

namespace onvif {
namespace {

using tessera::host::kLogError;
using tessera::host::kLogInfo;

constexpr uint32_t kHttpUnauthorized = 401;

// Failures that mean the camera cannot be reached at all; the others (read, write and the rest) may
// come with part of an answer, which the receive function judges.
bool IsUnreachable(int32_t connectionStatus) {
  switch (connectionStatus) {
    case ipcam::kConnectionFailed:
    case ipcam::kConnectionTimeout:
    case ipcam::kConnectionLocalCertificate:
    case ipcam::kConnectionCipher:
    case ipcam::kConnectionCertificateValidation:
    case ipcam::kConnectionSsh:
      return true;
    default:
      return false;
  }
}

// libcurl gave up on the camera before any of the answer came in: the receive stub would read nothing but
// an end of input and take it for a broken SOAP message. A transfer that never started (the executor had
// no room for it) says nothing of the camera.
bool EndedWithoutAnswer(const ipcam::HttpResponseData& response) {
  constexpr std::size_t kJustTheNul = 1;
  if (response.curlCode == CURLE_OK || response.curlCode == CURLE_FAILED_INIT) return false;
  return response.body == nullptr || response.bodyLength <= kJustTheNul;
}

std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

SoapRequestQueue::SoapRequestQueue(ipcam::INetworkChannel* channel, ipcam::IDelayedExecution& executor,
                                   CurlHttpPlugin* plugin, SoapSession& session)
    : channel(channel), executor(executor), plugin(plugin), session(session), retryTimer(executor) {
  InstallResponseHandler();
}

SoapRequestQueue::~SoapRequestQueue() {
  liveness.End();
  // Also when no call is current: it drops the response handler and the channel's registration.
  if (channel) channel->Cancel();
  current.reset();
  pending.clear();
}

void SoapRequestQueue::InstallResponseHandler() {
  if (!channel) return;
  ipcam::HttpResponseHandler handler = [this](const ipcam::HttpResponseData& response) {
    return OnHttpResponse(response);
  };
  channel->SetOption(ipcam::EChannelOption::ResponseHandler, handler);
}

void SoapRequestQueue::PushBack(std::shared_ptr<SoapCall> call) {
  if (!call) return;
  pending.push_back(std::move(call));
  Pushed();
}

void SoapRequestQueue::PushFront(std::shared_ptr<SoapCall> call) {
  if (!call) return;
  pending.push_front(std::move(call));
  Pushed();
}

void SoapRequestQueue::Pushed() {
  if (pending.size() != 1 || current) return;
  QueueMgr* arbiter = session.queueMgr;
  if (!standalone && !holdsTurn && arbiter && !arbiter->IsIdle()) {
    kickPending = true;
    return;
  }
  Dispatch();
}

void SoapRequestQueue::Kick() {
  kickPending = false;
  Dispatch();
}

void SoapRequestQueue::Clear() {
  retryTimer.Cancel();
  pending.clear();
  kickPending = false;
  if (current || !holdsTurn) return;
  // The owner clears its queue from inside its own handlers or while it closes; the next queue is
  // started after that has returned.
  holdsTurn = false;
  executor.Post([this, alive = liveness.Watch()] {
    if (alive && session.queueMgr) session.queueMgr->StartNext();
    return false;
  });
}

bool SoapRequestQueue::DecideWsSecurity(SoapCall& call) const {
  // Cameras answer GetSystemDateAndTime without authentication, and its answer gives the clock offset
  // that later tokens carry: only a queue that already had to use a token sends one there.
  if (call.kind == SoapCallKind::TdsGetSystemDateAndTime) return call.useWsSecurity || wsInUse;
  if (session.wsSecurity) {
    call.useWsSecurity = true;
    return true;
  }
  return call.useWsSecurity || wsInUse;
}

void SoapRequestQueue::Dispatch() {
  if (current || pending.empty()) return;
  retryTimer.Cancel();
  if (renewHandle) RenewHandle();
  ++attempt;
  current = pending.front();
  pending.pop_front();
  holdsTurn = true;
  SoapCall& call = *current;

  if (!session.CreateContext()) {
    FailWithoutTransfer("could not create a gSOAP context");
    return;
  }
  attemptUsesWs = DecideWsSecurity(call);
  // Set on every attempt: a queue may go back from a UsernameToken to HTTP authentication. A session
  // that asked for the token never offers the password over HTTP authentication, not even on the one
  // request that goes without a token.
  const bool httpAuthentication = !attemptUsesWs && !session.wsSecurity;
  channel->SetOption(ipcam::EChannelOption::AuthMethod, httpAuthentication ? ipcam::AuthenticationMethod::Any
                                                                           : ipcam::AuthenticationMethod::None);
  if (attemptUsesWs) {
    wsInUse = true;
    if (session.AddUsernameToken() != SOAP_OK) {
      FailWithoutTransfer("could not add the UsernameToken");
      return;
    }
  }

  // Nothing of the previous request may go out again should this send function capture nothing.
  plugin->Clear();
  try {
    call.send(call);
  } catch (...) {
    FailWithoutTransfer("the send function failed (" + ExceptionText() + ")");
    return;
  }
  if (session.Context()->error != SOAP_OK) {
    FailWithoutTransfer("gSOAP error " + std::to_string(session.Context()->error) + " building the request");
    return;
  }
  if (!plugin->HasRequest()) {
    FailWithoutTransfer("the send function built no request");
    return;
  }

  CapturedRequest request = plugin->TakeRequest();
  // The captured request belongs to the plug-in: the context is not needed while the answer is awaited,
  // which for a long poll is most of the time, and the answer is read into a context of its own.
  session.DestroyContext();
  for (auto& [option, value] : request.options) channel->SetOption(option, std::move(value));
  channel->SetOption(ipcam::EChannelOption::PostBodyView, request.body);
  // Every attempt sets its time-out, so that one call's own value does not stay on the handle.
  const std::chrono::seconds timeout =
      call.timeoutSeconds != 0 ? std::chrono::seconds(call.timeoutSeconds) : SoapSession::kTransferTimeout;
  channel->SetOption(ipcam::EChannelOption::Timeout, timeout);

  std::string url = std::move(request.url);
  if (session.httpsMode == kSessionHttps || session.httpsMode == kSessionHttpsVerified)
    url = tessera::util::ForceHttpsScheme(url);
  if (!standalone) {
    session.Log(kLogInfo, "req url " + url + ", " + request.action +
                              ", close:" + (request.connectionClose ? "yes" : "no"));
  }
  channel->Execute(url, {}, {}, {});
}

void SoapRequestQueue::FailWithoutTransfer(const std::string& reason) {
  session.Log(kLogError, std::string(SoapCallKindName(current->kind)) + ": " + reason + "; the request was not sent");
  const uint64_t failed = attempt;
  executor.Post([this, alive = liveness.Watch(), failed] {
    if (!alive || attempt != failed || !current) return false;
    ipcam::HttpResponseData response;
    response.result = 1;
    response.httpStatus = 0;
    response.transportStatus = ipcam::TransportStatus::Failed().Code();
    response.connectionStatus = ipcam::kConnectionUnknown;
    return OnHttpResponse(response);
  });
}

void SoapRequestQueue::ScheduleRetry(uint32_t delayMs, void (SoapRequestQueue::*task)()) {
  if (retryTimer.Schedule(std::chrono::milliseconds(delayMs), [this, task] { (this->*task)(); })) return;
  // Without a timer the call would wait for ever, holding the device's turn.
  current = pending.front();
  pending.pop_front();
  ++attempt;
  FailWithoutTransfer("the timer queue refused the retry timer");
}

void SoapRequestQueue::NewHandleAndSend() {
  if (current || pending.empty()) return;
  RenewHandle();
  Dispatch();
}

void SoapRequestQueue::RenewHandle() {
  renewHandle = false;
  try {
    // Cancel first, so that the execution service forgets the old handle.
    channel->Cancel();
    channel->Reset();
  } catch (const std::exception& error) {
    // The old handle stays in use.
    session.Log(kLogError, std::string("could not renew the transfer handle (") + error.what() + ")");
  }
  InstallResponseHandler();
  session.ConfigureChannel();
}

void SoapRequestQueue::HandOnTurn() {
  kickPending = false;
  holdsTurn = false;
  if (session.queueMgr) session.queueMgr->StartNext();
}

ResCode SoapRequestQueue::CallReceive(SoapCall& call) {
  try {
    return call.receive(call);
  } catch (...) {
    session.Log(kLogError, std::string(SoapCallKindName(call.kind)) + ": the receive function failed (" +
                               ExceptionText() + "); the call is given up");
  }
  ResCode failed;
  failed.status = ResCode::kFailure;
  return failed;
}

ResCode SoapRequestQueue::CallNetworkError(const SoapCall::NetworkErrorFunction& function, SoapCall& call,
                                           const std::string& name) {
  try {
    return function(call.lastResult, name);
  } catch (...) {
    session.Log(kLogError, name + ": the network-error function failed (" + ExceptionText() + "); the call is given up");
  }
  ResCode failed;
  failed.status = ResCode::kFailure;
  return failed;
}

bool SoapRequestQueue::OnHttpResponse(const ipcam::HttpResponseData& response) {
  if (!current) return false;
  // Every function called from here on finds a context, as it did while the request's context lasted.
  session.CreateContext();
  const std::shared_ptr<SoapCall> held = current;
  SoapCall& call = *held;
  const bool digest = OffersDigest(response.headers);
  call.lastResult = NetworkErrorInfo{static_cast<uint32_t>(response.result),
                                     static_cast<uint32_t>(response.httpStatus),
                                     response.connectionStatus,
                                     digest,
                                     response.curlCode,
                                     response.errorText};
  const std::string name = SoapCallKindName(call.kind);

  const auto retryAtOnce = [this] {
    pending.push_front(std::move(current));
    current.reset();
    session.DestroyContext();
    ScheduleRetry(0, &SoapRequestQueue::NewHandleAndSend);
  };

  if (response.tooLarge) {
    // Sending again at once would only bring the same answer. The call failed on its way in, as a transfer
    // broken off does: the owner's network-error function hears of it, with no answer to read.
    session.Log(kLogError, name + ": the answer from " + response.url + " is larger than " +
                               std::to_string(kSoapAnswerLimit) + " bytes and was dropped");
    // The channel refused to store the rest, which libcurl ends as a write error: the transfer is reported
    // as that, while the line above names the cause; libcurl's own words would add nothing of the camera.
    call.lastResult.connectionStatus = ipcam::kConnectionWriteError;
    call.lastResult.errorText.clear();
    call.lastResult.curlCode = 0;
    const SoapCall::NetworkErrorFunction& function = call.onNetworkError ? call.onNetworkError : session.onNetworkError;
    if (function) {
      const ResCode rc = CallNetworkError(function, call, name);
      HandleResult(rc, call.lastResult);
      if (standalone || !HasWork()) HandOnTurn();
      return false;
    }
  } else {
    if (response.connectionStatus != ipcam::kConnectionOk && !call.skipNetworkError) {
      if (!call.useWsSecurity && !call.retried) {
        call.retried = true;
        call.useWsSecurity = true;
        retryAtOnce();
        return false;
      }
      if (IsUnreachable(response.connectionStatus) || EndedWithoutAnswer(response) || standalone) {
        const SoapCall::NetworkErrorFunction& function =
            call.onNetworkError ? call.onNetworkError : session.onNetworkError;
        if (function) {
          const ResCode rc = CallNetworkError(function, call, name);
          HandleResult(rc, call.lastResult);
          if (!HasWork()) HandOnTurn();
          return false;
        }
      }
    }
    // A camera that answers a UsernameToken with an HTTP Digest challenge wants HTTP authentication
    // after all; a dropped connection must not switch the queue to the token for good.
    if (response.httpStatus == static_cast<int32_t>(kHttpUnauthorized) && digest && attemptUsesWs &&
        !session.wsSecurity) {
      call.useWsSecurity = false;
      wsInUse = false;
      // libcurl does not take up HTTP authentication again on a handle that went without it.
      renewHandle = true;
    }
    if (response.httpStatus == static_cast<int32_t>(kHttpUnauthorized) && !call.retried &&
        call.kind != SoapCallKind::TdsGetDeviceInformation) {
      session.Log(kLogInfo, "401 unauth, quick retry with new handle");
      call.retried = true;
      retryAtOnce();
      return false;
    }
  }

  // A receive function always finds a context, also after an attempt that never got as far as sending.
  session.CreateContext();
  if (response.tooLarge || !response.body)
    plugin->SetResponse(0, nullptr);
  else
    plugin->SetResponse(response.bodyLength, response.body);
  plugin->SetAnswerStatus(response.httpStatus);
  const ResCode rc = CallReceive(call);
  // The body belongs to the channel and is gone once the handler returns.
  plugin->SetResponse(0, nullptr);
  plugin->SetAnswerStatus(0);
  HandleResult(rc, call.lastResult);
  if (standalone || !HasWork()) HandOnTurn();
  return rc.changed;
}

void SoapRequestQueue::HandleResult(const ResCode& rc, const NetworkErrorInfo& info) {
  session.DestroyContext();
  std::shared_ptr<SoapCall> call = std::move(current);
  current.reset();
  if (!rc.requeue || !call) {
    Dispatch();
    return;
  }
  call->useWsSecurity = rc.useWsSecurity;
  pending.push_front(std::move(call));
  if (rc.status == ResCode::kFailure) {
    ScheduleRetry(kRequeueDelayMs, info.httpStatus == kHttpUnauthorized ? &SoapRequestQueue::NewHandleAndSend
                                                                        : &SoapRequestQueue::Dispatch);
  } else {
    Dispatch();
  }
}

}  // namespace onvif
