#pragma once
// One ONVIF request as its owner queues it on a SOAP session: the kind, the function that serialises the
// request, the function that reads the answer, per-call flags and named parameters. The queue calls back
// with the outcome; the ResCode that comes back says whether the call is done or goes again.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "net/soap_call_kind.h"

// The HTTP outcome of a call's latest exchange.
struct NetworkErrorInfo {
  uint32_t result = 1;  // 200 when the HTTP status was 200 and the connection status 0
  uint32_t httpStatus = 0;
  int32_t connectionStatus = -1;  // -1 before the first exchange
  bool digestOffered = false;
  int32_t curlCode = 0;     // libcurl's code for the transfer, 0 when it went through or was never handed over
  std::string errorText{};  // libcurl's own words for a failed transfer, such as the name it could not resolve
};

// What an owner's receive or network-error function tells the queue.
struct ResCode {
  enum Status : uint32_t { kSuccess = 0, kFailure = 1 };

  bool changed = false;  // the host must be told of a change
  bool requeue = false;  // put the same call back at the head of its queue
  bool useWsSecurity = false;  // when requeued: the next attempt carries a UsernameToken
  uint32_t status = kSuccess;  // for a requeued call: 1 waits 30 s, 0 goes at once
  std::string message;

  void Requeue() { requeue = true; }
  void RetryNow() {
    requeue = true;
    status = kSuccess;
  }
  void RetryLater() {
    requeue = true;
    status = kFailure;
  }
};

class SoapCall {
 public:
  using SendFunction = std::function<void(const SoapCall&)>;
  using ReceiveFunction = std::function<ResCode(const SoapCall&)>;
  using NetworkErrorFunction = std::function<ResCode(NetworkErrorInfo, const std::string&)>;
  using Params = std::unordered_map<std::string, std::any>;

  SoapCall(SoapCallKind kind, SendFunction send, ReceiveFunction receive)
      : kind(kind), send(std::move(send)), receive(std::move(receive)) {}
  SoapCall(SoapCallKind kind, SendFunction send, ReceiveFunction receive, const Params& params)
      : kind(kind), send(std::move(send)), receive(std::move(receive)), params(params) {}

  // The value stored under the key: std::runtime_error "No value" when absent, std::bad_any_cast when
  // it holds another type.
  template <typename T>
  T Get(const std::string& key) const {
    const auto it = params.find(key);
    if (it == params.end()) throw std::runtime_error("No value");
    return std::any_cast<T>(it->second);
  }
  void Set(const std::string& key, std::any value) { params[key] = std::move(value); }

  // Owned by the queue once the call is queued.
  bool useWsSecurity = false;
  NetworkErrorInfo lastResult;
  bool retried = false;
  // Set by the owner before queueing.
  bool skipNetworkError = false;  // a transport failure goes to the receive function, never retried
  uint32_t timeoutSeconds = 0;    // 0 keeps the session's time-out
  SoapCallKind kind;
  uint32_t ownerTag = 0;  // free for the owner; the transport never reads it
  int32_t mode = 0;       // the step of a chain that the call belongs to; the queue carries it unchanged
  SendFunction send;
  ReceiveFunction receive;
  NetworkErrorFunction onNetworkError;
  Params params;
};
