#pragma once
// One conversation with one camera endpoint: the session's HTTP channel, its gSOAP transport plug-in,
// the camera's credentials and the request queue that runs its SoapCalls. The session builds a gSOAP
// context for every attempt of a call, destroys it once the request is captured and builds another for
// the answer, destroyed once the answer has been handled: a session waiting on an answer (a long poll)
// or idle holds none. Send and receive functions work on Context().
//
// A session is never destroyed from inside one of its own queue operations (a response handler, a send,
// receive or network-error function, a retry timer); an owner that must close from there posts the close.
// Destroying a session that holds its device's turn does not hand the turn on: the device, which knows
// when it is safe, starts the next queue itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/credentials.h"
#include "net/network_channel.h"
#include "net/soap_call.h"
#include "net/soap_request_queue.h"
#include "util/delayed_executor.h"

struct soap;
class CurlHttpPlugin;
class QueueMgr;

namespace onvif {

// The largest SOAP answer a session takes; a camera's longer answer is cut off and dropped.
inline constexpr std::size_t kSoapAnswerLimit = std::size_t{16} << 20;

// How the session reaches its camera.
enum HttpsMode : uint32_t {
  kSessionPlainHttp = 0,
  kSessionHttps = 1,
  kSessionHttpsVerified = 2,
};

class SoapSession {
 public:
  using LogFunction = std::function<void(int level, const char* text)>;

  static constexpr std::chrono::seconds kConnectTimeout{10};
  static constexpr std::chrono::seconds kTransferTimeout{30};
  // The id of the UsernameToken element.
  static constexpr const char* kTokenId = "Id";

  // `log` and `queueMgr` may be null. `allowConnectionReuse` 0 asks libcurl for a new connection per
  // request on plain HTTP.
  SoapSession(std::shared_ptr<ipcam::INetworkChannel> channel, std::shared_ptr<CurlHttpPlugin> plugin,
              const tessera::host::Credentials& credentials, ipcam::IDelayedExecution& executor, QueueMgr* queueMgr,
              LogFunction log, bool wsSecurity, uint32_t allowConnectionReuse, uint32_t httpsMode, uint32_t gsoapMode);
  ~SoapSession();
  SoapSession(const SoapSession&) = delete;
  SoapSession& operator=(const SoapSession&) = delete;

  void QueueBack(std::shared_ptr<SoapCall> call) { queue.PushBack(std::move(call)); }
  void QueueFront(std::shared_ptr<SoapCall> call) { queue.PushFront(std::move(call)); }
  // Empties the queue and drops a pending retry or requeue; the current call is not touched.
  void ClearQueue() { queue.Clear(); }
  bool IsRequestInFlight() const { return queue.HoldsTurn(); }
  bool IsKickPending() const { return queue.IsKickPending(); }
  void Kick() { queue.Kick(); }
  bool HasWork() const { return queue.HasWork(); }
  SoapCallKind CurrentRequestKind() const { return queue.CurrentKind(); }
  std::size_t PendingCount() const { return queue.PendingCount(); }
  // The pull point's session: it never waits for the device's turn.
  void SetStandalone() { queue.SetStandalone(); }

  void SetClockOffset(int64_t seconds) { clockOffset = seconds; }
  void SetNetworkErrorHandler(SoapCall::NetworkErrorFunction function) { onNetworkError = std::move(function); }
  std::string LocalAddress();
  bool UsesWsSecurity() const { return wsSecurity || queue.WsInUse(); }

  // The gSOAP context of the call being handled; null between calls.
  soap* Context() const { return context; }

 private:
  friend class SoapRequestQueue;

  bool CreateContext();
  void DestroyContext();
  // Adds the UsernameToken to the context's next request when there are credentials; gSOAP's code.
  int AddUsernameToken();
  // The options every transfer handle starts with.
  void ConfigureChannel();
  void Log(int level, const std::string& text) const;

  soap* context = nullptr;
  LogFunction log;
  std::string user;
  std::string password;
  std::shared_ptr<ipcam::INetworkChannel> channel;
  std::shared_ptr<CurlHttpPlugin> plugin;
  SoapCall::NetworkErrorFunction onNetworkError;
  SoapRequestQueue queue;
  QueueMgr* queueMgr;
  int64_t clockOffset = 0;
  uint32_t gsoapMode;
  bool wsSecurity;
  uint32_t allowConnectionReuse;
  uint32_t httpsMode;
};

}  // namespace onvif
