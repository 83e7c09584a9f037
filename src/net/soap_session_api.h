#pragma once
// A SOAP session as its owners use it: queue calls, watch the turn, and reach the gSOAP context of the
// call being handled. The session runs its calls one at a time; the owner's send and receive functions
// serialise and read through Context().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/queue_mgr.h"
#include "net/soap_call.h"

struct soap;

namespace onvif {

enum class QueueEnd { kBack, kFront };

class ISoapSession {
 public:
  virtual ~ISoapSession() = default;

  virtual void QueueBack(std::shared_ptr<SoapCall> call) = 0;
  virtual void QueueFront(std::shared_ptr<SoapCall> call) = 0;
  void Queue(std::shared_ptr<SoapCall> call, QueueEnd end) {
    end == QueueEnd::kFront ? QueueFront(std::move(call)) : QueueBack(std::move(call));
  }
  // Empties the waiting calls; the one being handled is left alone.
  virtual void ClearQueue() = 0;
  // The session holds the device's turn.
  virtual bool IsRequestInFlight() const = 0;
  // The session wants to send and waits for the turn.
  virtual bool IsKickPending() const = 0;
  // A call waits in the queue or is being handled.
  virtual bool HasWork() const = 0;
  // The kind of the call being sent or handled; SoapCallKind's 0 between calls.
  virtual SoapCallKind CurrentRequestKind() const = 0;
  virtual void Kick() = 0;
  virtual void SetStandalone() = 0;
  virtual void SetClockOffset(int64_t seconds) = 0;
  virtual void SetNetworkErrorHandler(SoapCall::NetworkErrorFunction handler) = 0;
  virtual std::string LocalAddress() = 0;
  virtual bool UsesWsSecurity() const = 0;
  // The gSOAP context of the call being sent or handled; null between calls.
  virtual soap* Context() = 0;
};

struct SoapSessionSetup;

// A session of the transport seen through this interface; throws std::runtime_error as the transport's
// factory does when libcurl cannot make a transfer handle.
std::unique_ptr<ISoapSession> CreateSessionLink(const SoapSessionSetup& setup);

}  // namespace onvif
