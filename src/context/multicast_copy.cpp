#include "context/multicast_copy.h"

#include "soapH.h"

namespace tessera::context {

std::string* SoapText(soap* context, const std::string& text) {
  std::string* value = soap_new_std__string(context);
  if (value != nullptr) *value = text;
  return value;
}

int* SoapInt(soap* context, int value) {
  auto* stored = static_cast<int*>(soap_malloc(context, sizeof(int)));
  if (stored != nullptr) *stored = value;
  return stored;
}

bool* SoapBool(soap* context, bool value) {
  auto* stored = static_cast<bool*>(soap_malloc(context, sizeof(bool)));
  if (stored != nullptr) *stored = value;
  return stored;
}

MulticastCopy CopyMulticast(const tt__MulticastConfiguration& record) {
  MulticastCopy copy;
  copy.port = record.Port;
  copy.ttl = record.TTL;
  copy.autoStart = record.AutoStart;
  if (const tt__IPAddress* address = record.Address) {
    copy.addressType = static_cast<int>(address->Type);
    if (address->IPv4Address != nullptr) copy.ipv4 = *address->IPv4Address;
    if (address->IPv6Address != nullptr) copy.ipv6 = *address->IPv6Address;
  }
  return copy;
}

tt__MulticastConfiguration* BuildMulticast(soap* context, const MulticastCopy& copy) {
  auto* record = soap_new_tt__MulticastConfiguration(context);
  record->Port = copy.port;
  record->TTL = copy.ttl;
  record->AutoStart = copy.autoStart;
  record->Address = soap_new_tt__IPAddress(context);
  record->Address->Type = static_cast<tt__IPType>(copy.addressType);
  if (copy.ipv4) record->Address->IPv4Address = SoapText(context, *copy.ipv4);
  if (copy.ipv6) record->Address->IPv6Address = SoapText(context, *copy.ipv6);
  return record;
}

}  // namespace tessera::context
