#pragma once
// The multicast part of an encoder configuration, copied out of an answer and built again for a write.

#include <string>

#include "context/encoder_copies.h"

struct soap;
class tt__MulticastConfiguration;

namespace tessera::context {

// Values owned by the gSOAP context, for the optional fields of a request.
std::string* SoapText(soap* context, const std::string& text);
int* SoapInt(soap* context, int value);
bool* SoapBool(soap* context, bool value);

MulticastCopy CopyMulticast(const tt__MulticastConfiguration& record);
tt__MulticastConfiguration* BuildMulticast(soap* context, const MulticastCopy& copy);

}  // namespace tessera::context
