#include "events/onvif_pull_point.h"

#include <array>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "net/transport_status.h"
#include "soapH.h"
#include "soapPullPointSubscriptionBindingProxy.h"
#include "util/uri.h"
#include "wsaapi.h"

namespace tessera::events {
namespace {

using K = SoapCallKind;
using Proxy = PullPointSubscriptionBindingProxy;

constexpr const char* kCreateAction =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest";
constexpr const char* kSyncAction =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest";
constexpr const char* kPullAction = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
constexpr const char* kRenewAction = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
// The SOAP action of a Renew is the pausable subscription manager's.
constexpr const char* kRenewSoapAction = "http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/RenewRequest";
constexpr const char* kUnsubscribeAction = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";
constexpr const char* kWsaNamespace = "http://www.w3.org/2005/08/addressing";
// gSOAP's SOAP_XML_CANONICAL: namespaces are declared where they are used, not on the envelope.
constexpr int kGsoapCanonical = 0x00010000;

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The poll the camera may hold a PullMessages for, as the renew rule counts it.
uint32_t PollSeconds(uint32_t retryTimeout) { return retryTimeout >= kSubscriptionSeconds ? 20 : retryTimeout; }

}  // namespace

std::string SubscriptionIdElement(const std::string& ns, const std::string& value, bool declareWsa) {
  std::string element = "<SubscriptionId";
  if (!ns.empty()) element += " xmlns:dom0=\"" + Escaped(ns) + "\"";
  if (declareWsa) element += fmt::format(" xmlns:wsa5=\"{}\"", kWsaNamespace);
  element += " wsa5:IsReferenceParameter=\"true\"";
  if (!ns.empty()) element += " xmlns=\"" + Escaped(ns) + "\"";
  element += ">" + Escaped(value) + "</SubscriptionId>";
  return element;
}

std::string NewMessageId() {
  std::random_device source;  // the system's random bytes
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string out = "urn:uuid:";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

OnvifPullPoint::OnvifPullPoint(DevicePullPointinfo& owner, ipcam::IDelayedExecution& executor)
    : owner(owner),
      executor(executor),
      renewTimer(owner.CreatePullPointTimer()),
      requests({owner.GetEventServiceAddress(), session}) {}

OnvifPullPoint::~OnvifPullPoint() {
  CancelTimer();
  session.reset();
}

void OnvifPullPoint::Initialize(std::unique_ptr<onvif::ISoapSession> fresh, bool renew) {
  session = std::move(fresh);
  if (!session) return;
  session->SetNetworkErrorHandler(
      [this](NetworkErrorInfo info, const std::string& name) { return OnNetworkError(std::move(info), name); });
  renewSupported = renew;
  closeAfterRenew = false;
  unsubscribeAfterFailure = false;
  state = kInitialised;
  LogInfo(fmt::format(": Setting m_status to PullPointState::Initialized with retry timeout set to {}",
                      owner.GetPullPointRetryTimeout()));
  Queue(K::CreatePullPoint);
}

void OnvifPullPoint::Close() {
  LogInfo(": Setting m_status to PullPointState::Closed");
  state = kClosed;
}

void OnvifPullPoint::Clear() {
  LogInfo(": Clearing and Cleaning Pullpoint connection");
  Reset();
  errorCount = 0;
  session.reset();
}

void OnvifPullPoint::Reset() {
  if (!owner.PullPointUnsubscribeRequired()) subscriptionAddress.clear();
  referenceValue.clear();
  referenceNamespace.clear();
  hasReference = false;
  closeAfterRenew = false;
  unsubscribeAfterFailure = false;
  state = kUninitialised;
  if (!owner.GetEventServiceAddress().empty()) LogInfo(": Pull point is now UNINITIALIZED");
  CancelTimer();
}

void OnvifPullPoint::CancelTimer() {
  if (timerId == ipcam::kNoTimer) return;
  executor.Cancel(timerId);
  timerId = ipcam::kNoTimer;
}

// ---- Requests ----

std::shared_ptr<SoapCall> OnvifPullPoint::MakeCall(SoapCallKind kind) {
  using tessera::net::SoapRequest;
  const auto send = [this](int (OnvifPullPoint::*body)(soap*)) {
    return [this, body](soap* context, const SoapCall&) { return (this->*body)(context); };
  };
  const auto receive = [this](void (OnvifPullPoint::*body)(soap*, ResCode&, const SoapCall&)) {
    return [this, body](soap* context, ResCode& rc, const SoapCall& call) { (this->*body)(context, rc, call); };
  };
  switch (kind) {
    case K::CreatePullPoint:
      return requests.Make(
          {kind, "CreatePullPointSubscription", send(&OnvifPullPoint::SendCreatePullPointSubscription)},
          receive(&OnvifPullPoint::OnCreatePullPointSubscription));
    case K::SetSyncPoint:
      return requests.Make({kind, "SetSynchronizationPoint", send(&OnvifPullPoint::SendSetSynchronizationPoint)},
                           receive(&OnvifPullPoint::OnSetSynchronizationPoint));
    case K::PullMessage:
      return requests.Make({kind, "PullMessage", send(&OnvifPullPoint::SendPullMessages)},
                           receive(&OnvifPullPoint::OnPullMessages));
    case K::RenewSubscription:
      return requests.Make({kind, "RenewSubscription", send(&OnvifPullPoint::SendRenew)},
                           receive(&OnvifPullPoint::OnRenew));
    case K::CloseSubscription:
      return requests.Make({kind, "UnsubscribePullpoint", send(&OnvifPullPoint::SendUnsubscribe)},
                           receive(&OnvifPullPoint::OnUnsubscribe));
    default:
      return nullptr;
  }
}

void OnvifPullPoint::Queue(SoapCallKind kind, uint32_t timeoutSeconds, bool skipNetworkError) {
  if (!session) return;
  auto call = MakeCall(kind);
  call->timeoutSeconds = timeoutSeconds;
  call->skipNetworkError = skipNetworkError;
  session->QueueBack(std::move(call));
}

void OnvifPullPoint::QueuePull() { Queue(K::PullMessage, owner.GetPullPointRetryTimeout() + kSubscriptionSeconds); }

void OnvifPullPoint::AddSubscriptionHeader(soap* context, const char* action) {
  soap_wsa_request(context, NewMessageId().c_str(), subscriptionAddress.c_str(), action);
  if (!hasReference) return;
  soap_header(context);
  const bool declareWsa = (context->omode & kGsoapCanonical) != 0;
  context->header->__SubscriptionId =
      soap_strdup(context, SubscriptionIdElement(referenceNamespace, referenceValue, declareWsa).c_str());
}

int OnvifPullPoint::SendCreatePullPointSubscription(soap* context) {
  const std::string& events = owner.GetEventServiceAddress();
  LogInfo(": Attempting to serialize a subscriptionRequest");
  _tev__CreatePullPointSubscription request;
  std::string lifetime = kSubscriptionLifetime;
  request.InitialTerminationTime = &lifetime;
  if (owner.GetCreatePullPointWsaHeader())
    soap_wsa_request(context, NewMessageId().c_str(), events.c_str(), kCreateAction);
  const int result = Proxy(context).send_CreatePullPointSubscription(events.c_str(), nullptr, &request);
  if (result != SOAP_OK) state = kRetryWait;
  return result;
}

int OnvifPullPoint::SendSetSynchronizationPoint(soap* context) {
  _tev__SetSynchronizationPoint request;
  AddSubscriptionHeader(context, kSyncAction);
  return Proxy(context).send_SetSynchronizationPoint(subscriptionAddress.c_str(), nullptr, &request);
}

int OnvifPullPoint::SendPullMessages(soap* context) {
  _tev__PullMessages request;
  request.Timeout = fmt::format("PT{}S", owner.GetPullPointRetryTimeout());
  request.MessageLimit = static_cast<int>(owner.GetPullPointMessageLimit());
  AddSubscriptionHeader(context, kPullAction);
  const int result = Proxy(context).send_PullMessages(subscriptionAddress.c_str(), nullptr, &request);
  if (result != SOAP_OK) Close();
  return result;
}

int OnvifPullPoint::SendRenew(soap* context) {
  renewTimer->Start();
  _wsnt__Renew request;
  std::string lifetime = kSubscriptionLifetime;
  request.TerminationTime = &lifetime;
  AddSubscriptionHeader(context, kRenewAction);
  const int result = Proxy(context).send_Renew(subscriptionAddress.c_str(), kRenewSoapAction, &request);
  if (result != SOAP_OK) Close();
  return result;
}

int OnvifPullPoint::SendUnsubscribe(soap* context) {
  LogInfo(": Attempting to serialize a unsubscribe request");
  _wsnt__Unsubscribe request;
  AddSubscriptionHeader(context, kUnsubscribeAction);
  const int result = Proxy(context).send_Unsubscribe(subscriptionAddress.c_str(), kUnsubscribeAction, &request);
  if (result != SOAP_OK) state = kRetryWait;
  return result;
}

// ---- Answers ----

void OnvifPullPoint::OnCreatePullPointSubscription(soap* context, ResCode& rc, const SoapCall& call) {
  _tev__CreatePullPointSubscriptionResponse answer;
  if (Proxy(context).recv_CreatePullPointSubscription(answer) != SOAP_OK) {
    LogError(": SubscriptionResponse ERROR");
    CreateFailed(rc, call);
    return;
  }
  const char* address = answer.SubscriptionReference.Address;
  if (address == nullptr || *address == '\0') {
    // Requests to an empty address would go nowhere: the subscription counts as failed.
    LogError(": SubscriptionResponse ERROR: no subscription address");
    CreateFailed(rc, call);
    return;
  }
  subscriptionAddress = address;
  if (owner.IsNatEnabled() || owner.GetHttpMode() == 4) {
    tessera::util::RewriteUriHost(subscriptionAddress, owner.GetRewriteRoot(), true);
  }
  hasReference = false;
  referenceValue.clear();
  referenceNamespace.clear();
  if (const wsa5__ReferenceParametersType* parameters = answer.SubscriptionReference.ReferenceParameters;
      parameters != nullptr && parameters->__size > 0 && parameters->__any != nullptr) {
    TakeReference(parameters->__any[0]);
  }
  LogInfo(": Subscription end point url is " + subscriptionAddress);
  state = kPulling;
  Queue(K::SetSyncPoint, owner.GetPullPointRetryTimeout() + kSubscriptionSeconds, true);
  if (renewSupported) renewTimer->Start();
}

void OnvifPullPoint::TakeReference(const char* literal) {
  if (literal == nullptr) return;
  soap* scratch = soap_new1(SOAP_C_UTFSTRING);
  if (scratch == nullptr) return;
  std::istringstream in{std::string(literal)};
  scratch->is = &in;
  soap_dom_element element;
  soap_default_xsd__anyType(scratch, &element);
  if (soap_read_xsd__anyType(scratch, &element) == SOAP_OK && element.text != nullptr && *element.text != '\0') {
    referenceValue = element.text;
    if (element.nstr != nullptr) referenceNamespace = element.nstr;
    hasReference = true;
  }
  soap_destroy(scratch);
  soap_end(scratch);
  soap_free(scratch);
}

void OnvifPullPoint::CreateFailed(ResCode& rc, const SoapCall& call) {
  if (call.lastResult.httpStatus == 400) {
    rc.requeue = true;
    rc.useWsSecurity = true;
    rc.status = ResCode::kFailure;
    return;
  }
  if (!subscriptionAddress.empty() && owner.PullPointUnsubscribeRequired()) {
    Close();
    LogInfo(": unsubscribe reqeust for device with option");
    // The Create failed whatever the Unsubscribe brings: the next one waits for the retry timer.
    unsubscribeAfterFailure = true;
    Queue(K::CloseSubscription);
    return;
  }
  state = kRetryWait;
  OnNetworkError(call.lastResult, "CreatePullPointSubscription");
}

void OnvifPullPoint::OnSetSynchronizationPoint(soap* context, ResCode&, const SoapCall&) {
  _tev__SetSynchronizationPointResponse answer;
  if (Proxy(context).recv_SetSynchronizationPoint(answer) == SOAP_OK) owner.HandleSynchronizationPoint(answer);
  QueuePull();
}

bool OnvifPullPoint::RenewDue(uint32_t pollSeconds) {
  // Renewed while the longest next poll and a margin still end before the subscription lapses.
  const int32_t wait = static_cast<int32_t>(kSubscriptionSeconds) - static_cast<int32_t>(pollSeconds) -
                       static_cast<int32_t>(kRenewMarginSeconds);
  return renewTimer->Expired(wait - 1);
}

void OnvifPullPoint::OnPullMessages(soap* context, ResCode&, const SoapCall&) {
  _tev__PullMessagesResponse answer;
  if (Proxy(context).recv_PullMessages(answer) != SOAP_OK) {
    Close();
    LogInfo(": PullMessageResponse error");
    unsubscribeAfterFailure = true;
    Queue(K::CloseSubscription);
    return;
  }
  // The subscription works: earlier failures no longer count toward switching it off.
  errorCount = 0;
  owner.HandlePullMessages(answer.wsnt__NotificationMessage);
  if (renewSupported && RenewDue(PollSeconds(owner.GetPullPointRetryTimeout()))) {
    if (state == kClosed) closeAfterRenew = true;
    state = kRenewing;
    Queue(K::RenewSubscription);
    return;
  }
  switch (state) {
    case kPulling:
      QueuePull();
      break;
    case kRenewing:
      Queue(K::RenewSubscription);
      break;
    case kClosed:
      Queue(K::CloseSubscription);
      break;
    default:
      break;
  }
}

void OnvifPullPoint::OnRenew(soap* context, ResCode&, const SoapCall&) {
  _wsnt__RenewResponse answer;
  if (Proxy(context).recv_Renew(answer) == SOAP_OK) {
    if (closeAfterRenew) {
      closeAfterRenew = false;
      Close();
      Queue(K::CloseSubscription);
      return;
    }
    state = kPulling;
    QueuePull();
    return;
  }
  Close();
  Queue(K::CloseSubscription);
}

void OnvifPullPoint::OnUnsubscribe(soap* context, ResCode&, const SoapCall& call) {
  LogInfo(": UnsubscribeResponse");
  _wsnt__UnsubscribeResponse answer;
  if (Proxy(context).recv_Unsubscribe(answer) == SOAP_OK) {
    LogInfo(": Unsubscribe successful");
    const bool afterFailure = unsubscribeAfterFailure;
    Reset();
    // A camera whose pulls fail is asked again only after the retry timer, and its failures count.
    if (afterFailure && owner.IsEnabled()) RetryLater();
  } else {
    state = kRetryWait;
    LogError(": Unsubscribe Failed");
    OnNetworkError(call.lastResult, "UnsubscribePullpoint");
  }
  if (!owner.IsEnabled()) errorCount = 0;
}

// ---- Failures ----

ResCode OnvifPullPoint::OnNetworkError(NetworkErrorInfo info, const std::string& requestName) {
  owner.LogError(fmt::format("{}: Request: {} - Network Error: {} - {}", subscriptionAddress, requestName,
                             info.connectionStatus, ipcam::ConnectionStatusText(info.connectionStatus)));
  ResCode rc;
  rc.status = ResCode::kFailure;
  rc.message = "Pullpoint error";
  if (!session) return rc;
  session->ClearQueue();
  if (!owner.IsEnabled() && session->CurrentRequestKind() == K::CloseSubscription) {
    state = kUninitialised;
    return rc;
  }
  RetryLater();
  return rc;
}

void OnvifPullPoint::RetryLater() {
  if (errorCount < kErrorsBeforeDisabling) {
    CancelTimer();
    timerId = executor.ScheduleAfterMs(kRetryDelayMs, [this] { OnRetryTimer(); });
    if (timerId != ipcam::kNoTimer) {
      state = kRetryWait;
      return;
    }
    // Nothing would bring a pull point back from a retry that was never scheduled.
  }
  LogError(": Repeated pullpoint errors. Pullpoint is being disabled");
  state = kDisabled;
}

void OnvifPullPoint::OnRetryTimer() {
  timerId = ipcam::kNoTimer;
  LogInfo(": Timeout triggered.");
  Reset();
  ++errorCount;
}

std::unique_ptr<PullPoint> OnvifPullPointFactory::CreatePullPoint(DevicePullPointinfo& owner) {
  return std::make_unique<OnvifPullPoint>(owner, ipcam::GetDelayedExecutor());
}

}  // namespace tessera::events
