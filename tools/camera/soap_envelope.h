#pragma once
// The SOAP 1.2 envelopes of the camera's answers. Every answer declares the same namespace prefixes, so
// the body templates can use them freely.

#include <string>
#include <string_view>
#include <vector>

#include "camera_settings.h"

namespace tessera::camera {

// An answer as it goes back over HTTP.
struct Answer {
  int status = 200;
  std::string body;  // the whole envelope, or empty
  std::vector<std::string> extraHeaders;
};

std::string WrapEnvelope(std::string_view bodyContent);
Answer SoapOk(std::string_view bodyContent);
Answer SoapFault(const FaultSpec& fault);
// The odd answer made from the operation's own.
Answer MakeOddAnswer(OddAnswer odd, Answer own);

}  // namespace tessera::camera
