#pragma once
// One request as a simulated camera received it, kept so that tests and the person running the demo can
// see what the driver asked, in which order, on which connection and when.

#include <cstdint>
#include <string>
#include <vector>

#include "auth_check.h"
#include "http_message.h"
#include "platform/clock.h"

namespace tessera::camera {

struct RecordedRequest {
  int camera = 0;              // the index AddCamera answered
  uint16_t port = 0;
  uint64_t connection = 0;     // in accept order, from 1, over all cameras
  platform::SteadyTime arrival;
  std::string method;
  std::string target;
  std::string version;         // "HTTP/1.1"
  std::string operation;       // local name of the body's first element; empty when the body was no SOAP
  std::string action;          // the SOAP action, unquoted: SOAPAction or the Content-Type parameter
  AuthKind auth = AuthKind::kNone;
  int status = 0;              // of the answer
  std::vector<HttpHeader> headers;
  std::string body;
};

// The SOAP action of a request: the SOAPAction header, else the action parameter of Content-Type.
std::string SoapActionOf(const HttpRequest& request);

// "12.345 port 8080 conn 3 GetProfiles digest 200": seconds of the steady clock, for the demo's output.
std::string FormatRequestLine(const RecordedRequest& request);

}  // namespace tessera::camera
