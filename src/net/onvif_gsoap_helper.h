#pragma once
// The common base of every owner of SOAP requests (the device and its stream contexts): one way to read
// a gSOAP answer, to keep the owner's authentication state across answers, and to finish a call.

#include <cstdint>
#include <functional>
#include <string>

#include "net/soap_call.h"
#include "net/soap_fault.h"
#include "net/transport_status.h"

struct soap;

class OnvifGsoapHelper {
 public:
  // AUTHSTATE.
  enum AuthState : uint32_t { kAuthNone = 0, kAuthChallenged = 1, kAuthAccepted = 2, kAuthDenied = 3 };
  using LogFunction = std::function<void(int level, const char* text)>;

  virtual std::string GetUser() = 0;
  virtual std::string GetPassword() = 0;
  virtual std::string GetName() = 0;
  virtual int64_t GetClockOffset() = 0;
  virtual bool TryAcquire(uint32_t id) = 0;
  virtual void Release(uint32_t id) = 0;
  virtual ipcam::TransportStatus ReportSoapFault(soap* context, const char* text) = 0;
  virtual void SetErrorStatus(ipcam::TransportStatus status) = 0;
  virtual SoapFault ClassifySoapFault(soap* context);
  // Gives up the call and marks a restart; the device also closes itself with reconnect.
  virtual void StartOver(ResCode& rc);

  // True when the answer was an authentication failure; the caller then requeues the call.
  bool UpdateAuthState(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // A successful answer after a failure: the next failure is denied at once.
  void NoteSuccess();
  void SetSucceeded(ResCode& rc);
  void SetFailed(ResCode& rc);

  uint32_t AuthStateValue() const { return authState; }
  bool RestartPending() const { return restartPending; }

 protected:
  OnvifGsoapHelper(uint32_t ownerNumber, std::string name, LogFunction log)
      : ownerNumber(ownerNumber), name(std::move(name)), log(std::move(log)) {}
  ~OnvifGsoapHelper() = default;

  void Log(int level, const std::string& text) const;

  uint32_t authState = kAuthNone;
  // Whether an answer that failed other than by authentication reports its HTTP status at once. An owner
  // whose handlers set the status of every failure they do not go past themselves turns it off, so that
  // a request it goes past tells the host nothing.
  bool reportsHttpStatusOfOtherFailures = true;
  uint32_t ownerNumber;
  std::string name;
  bool restartPending = false;
  LogFunction log;
};
