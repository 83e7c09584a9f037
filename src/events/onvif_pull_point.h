#pragma once
// One ONVIF events pull-point subscription of a camera: created on the events service, synchronised, pulled
// in a loop on a session of its own, renewed before it lapses, unsubscribed when told to stop, and made
// again 30 s after a failure until repeated failures switch it off. Every batch of messages goes unparsed
// to the device.

#include <cstdint>
#include <memory>
#include <string>

#include "events/pull_point.h"
#include "net/request_skeleton.h"
#include "net/soap_call.h"
#include "net/soap_session_api.h"
#include "util/delayed_executor.h"

struct soap;

namespace tessera::events {

// The lifetime every subscription asks for, as text and in seconds.
inline constexpr const char* kSubscriptionLifetime = "PT1M";
inline constexpr uint32_t kSubscriptionSeconds = 60;
// How long before the lapse the renewal goes out, beyond the longest a PullMessages may be held.
inline constexpr uint32_t kRenewMarginSeconds = 10;
inline constexpr uint32_t kRetryDelayMs = 30000;
// Failures that ran their retry timer before the next one switches the pull point off.
inline constexpr int32_t kErrorsBeforeDisabling = 5;

// The header element that carries a subscription's reference parameter back to the camera. An empty
// namespace gets no declarations; the texts are escaped.
std::string SubscriptionIdElement(const std::string& ns, const std::string& value, bool declareWsa);

// "urn:uuid:" and a random (version 4) UUID.
std::string NewMessageId();

class OnvifPullPoint final : public PullPoint {
 public:
  OnvifPullPoint(DevicePullPointinfo& owner, ipcam::IDelayedExecution& executor);
  ~OnvifPullPoint() override;
  OnvifPullPoint(const OnvifPullPoint&) = delete;
  OnvifPullPoint& operator=(const OnvifPullPoint&) = delete;

  State GetState() const override { return state; }
  void Initialize(std::unique_ptr<onvif::ISoapSession> session, bool renewSupported) override;
  void Close() override;
  void Clear() override;

  // What the tests read.
  int32_t ErrorCount() const { return errorCount; }
  const std::string& SubscriptionAddress() const { return subscriptionAddress; }
  bool HasReference() const { return hasReference; }
  bool RetryTimerPending() const { return timerId != ipcam::kNoTimer; }

  // The session's network-error handler; the Create and Unsubscribe answers call it too.
  ResCode OnNetworkError(NetworkErrorInfo info, const std::string& requestName);

 private:
  std::shared_ptr<SoapCall> MakeCall(SoapCallKind kind);
  void Queue(SoapCallKind kind, uint32_t timeoutSeconds = 0, bool skipNetworkError = false);
  // The timeout of every PullMessages: the longest the camera may hold it, and a minute more.
  void QueuePull();

  int SendCreatePullPointSubscription(soap* context);
  int SendSetSynchronizationPoint(soap* context);
  int SendPullMessages(soap* context);
  int SendRenew(soap* context);
  int SendUnsubscribe(soap* context);
  // WS-Addressing To, MessageID and Action of a request to the subscription, with its reference.
  void AddSubscriptionHeader(soap* context, const char* action);

  void OnCreatePullPointSubscription(soap* context, ResCode& rc, const SoapCall& call);
  void OnSetSynchronizationPoint(soap* context, ResCode& rc, const SoapCall& call);
  void OnPullMessages(soap* context, ResCode& rc, const SoapCall& call);
  void OnRenew(soap* context, ResCode& rc, const SoapCall& call);
  void OnUnsubscribe(soap* context, ResCode& rc, const SoapCall& call);
  // The Create answer could not be used: retry with WS-Security after an HTTP 400, unsubscribe a kept
  // address, or wait for the retry timer.
  void CreateFailed(ResCode& rc, const SoapCall& call);
  void TakeReference(const char* literal);

  // The retry timer, or after too many failures the end.
  void RetryLater();
  void OnRetryTimer();
  void Reset();
  void CancelTimer();
  bool RenewDue(uint32_t pollSeconds);
  void LogInfo(const std::string& text) { owner.LogInfo(owner.GetEventServiceAddress() + text); }
  void LogError(const std::string& text) { owner.LogError(owner.GetEventServiceAddress() + text); }

  DevicePullPointinfo& owner;
  ipcam::IDelayedExecution& executor;
  std::unique_ptr<onvif::StopWatch> renewTimer;
  State state = kUninitialised;
  int32_t errorCount = 0;
  std::string subscriptionAddress;
  std::string referenceNamespace;
  std::string referenceValue;
  bool hasReference = false;
  uint32_t timerId = ipcam::kNoTimer;
  bool renewSupported = false;
  // A Close that a due renewal overtook: the renewal's answer unsubscribes.
  bool closeAfterRenew = false;
  // The Unsubscribe under way follows a failed PullMessages or Create: its success waits for the retry timer.
  bool unsubscribeAfterFailure = false;
  tessera::net::RequestSkeleton requests;
  // Declared last: its calls, which reach back into this object, go first.
  std::unique_ptr<onvif::ISoapSession> session;
};

class OnvifPullPointFactory final : public PullPointFactory {
 public:
  std::unique_ptr<PullPoint> CreatePullPoint(DevicePullPointinfo& owner) override;
};

}  // namespace tessera::events
