#pragma once
// Making the SOAP session an owner asks for: a new request channel on the process-wide execution
// service (TLS verification exactly in HTTP mode 4, answers capped), a new gSOAP transport plug-in, the
// process-wide timer queue, and the settings that follow from the camera's address and manufacturer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/credentials.h"
#include "net/soap_call.h"
#include "net/soap_session.h"

class QueueMgr;

namespace onvif {

struct SoapSessionSetup {
  tessera::host::Credentials credentials;
  QueueMgr* queueMgr = nullptr;
  SoapSession::LogFunction log;
  uint32_t httpMode = 1;  // the host's HTTP mode of the device, 1 to 4
  std::string manufacturer;
  bool wsSecurity = false;
  uint32_t gsoapMode = 0;
  int64_t clockOffset = 0;  // camera clock minus local clock, seconds
  SoapCall::NetworkErrorFunction onNetworkError;
};

// The session's HTTPS mode for the host's HTTP mode: 2 and 3 give HTTPS, 4 HTTPS with verification,
// anything else plain HTTP.
uint32_t SessionHttpsMode(uint32_t httpMode);

// Some cameras fail on a reused connection; for them every plain-HTTP request gets a new one. The
// manufacturer is compared exactly.
bool AllowsConnectionReuse(std::string_view manufacturer);

// Throws std::runtime_error when libcurl cannot make a transfer handle.
std::unique_ptr<SoapSession> CreateSoapSession(const SoapSessionSetup& setup);

}  // namespace onvif
