#pragma once
// The FIFO of SoapCalls of one SOAP session, of which exactly one is handled at a time. The queue sends
// the head call through the session's gSOAP context and HTTP channel, takes the answer on the processing
// loop as the channel's response handler, applies the retry rules (one quick retry after a transport
// failure or an HTTP 401, the owner's requeue at once or after 30 s), calls the call's receive or
// network-error function and acts on the ResCode it returns. Unless it is standalone it takes part in
// its device's turn-taking (QueueMgr).
//
// Whatever goes wrong on the way (a send function that throws or captures nothing, a transfer the
// executor refuses, a timer the timer queue refuses) completes the attempt as a transport failure, so
// that the normal retry path runs and the turn is always handed on.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/network_channel.h"
#include "net/soap_call.h"
#include "platform/liveness.h"
#include "util/delayed_executor.h"
#include "util/scoped_timer.h"

class CurlHttpPlugin;

namespace onvif {

class SoapSession;

class SoapRequestQueue {
 public:
  // 30 s: the wait before a call that the owner requeued as failed goes again.
  static constexpr uint32_t kRequeueDelayMs = 30000;

  SoapRequestQueue(ipcam::INetworkChannel* channel, ipcam::IDelayedExecution& executor, CurlHttpPlugin* plugin,
                   SoapSession& session);
  // Cancels the pending timer and the transfer in flight: no receive or network-error function runs
  // afterwards. Must not run inside one of the queue's own operations.
  ~SoapRequestQueue();
  SoapRequestQueue(const SoapRequestQueue&) = delete;
  SoapRequestQueue& operator=(const SoapRequestQueue&) = delete;

  void PushBack(std::shared_ptr<SoapCall> call);
  void PushFront(std::shared_ptr<SoapCall> call);
  // The arbiter's go-ahead for a queue whose kick is pending.
  void Kick();
  // Drops the waiting calls and any pending retry or requeue; the current call is left to finish.
  void Clear();

  void SetStandalone() { standalone = true; }
  bool IsStandalone() const { return standalone; }
  bool HoldsTurn() const { return holdsTurn; }
  bool IsKickPending() const { return kickPending; }
  bool WsInUse() const { return wsInUse; }
  bool HasWork() const { return !pending.empty() || current != nullptr; }
  std::size_t PendingCount() const { return pending.size(); }
  SoapCallKind CurrentKind() const { return current ? current->kind : SoapCallKind::Undefined; }

  // The channel's response handler. Answers whether the host must be told of a change.
  bool OnHttpResponse(const ipcam::HttpResponseData& response);

 private:
  void Pushed();
  // Sends the head of the queue; does nothing while a call is current or when nothing waits.
  void Dispatch();
  void NewHandleAndSend();
  // A new transfer handle with the session's options.
  void RenewHandle();
  void HandleResult(const ResCode& rc, const NetworkErrorInfo& info);
  void InstallResponseHandler();
  bool DecideWsSecurity(SoapCall& call) const;
  // Puts the current call back at the head and runs the task when the timer falls due; a refused
  // timer fails the attempt instead.
  void ScheduleRetry(uint32_t delayMs, void (SoapRequestQueue::*task)());
  // Completes the current call's attempt, on the loop's next pass, as a transport failure.
  void FailWithoutTransfer(const std::string& reason);
  // Gives the turn up and lets the device start the next waiting queue.
  void HandOnTurn();
  ResCode CallReceive(SoapCall& call);
  ResCode CallNetworkError(const SoapCall::NetworkErrorFunction& function, SoapCall& call, const std::string& name);

  bool standalone = false;
  ipcam::INetworkChannel* channel;
  ipcam::IDelayedExecution& executor;
  CurlHttpPlugin* plugin;
  SoapSession& session;
  std::deque<std::shared_ptr<SoapCall>> pending;
  std::shared_ptr<SoapCall> current;
  bool wsInUse = false;
  ipcam::ScopedTimer retryTimer;
  bool kickPending = false;
  bool holdsTurn = false;
  // The current attempt went with a UsernameToken.
  bool attemptUsesWs = false;
  // The next attempt goes on a new transfer handle.
  bool renewHandle = false;
  // Counts attempts, so that a failure posted for an earlier attempt finds nothing to do.
  uint64_t attempt = 0;
  // Posted tasks watch it, so that none runs on a destroyed queue.
  tessera::platform::Liveness liveness;
};

}  // namespace onvif
