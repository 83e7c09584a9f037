#pragma once
// The device's copy of its host "Device" element: the camera's address and options, its credentials,
// whether the host enabled it, and the identity the host last reported. ParseDeviceRecord reads an
// element into the record and says what changed, which decides whether the camera must be reconnected.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/credentials.h"
#include "net/http_endpoint.h"

class TiXmlElement;

namespace tessera::device {

// The camera's manufacturer, model, serial number and firmware version.
struct DeviceIdentity {
  std::string oem;
  std::string name;
  std::string serial;
  std::string firmware;
};

struct DeviceRecordChanges {
  // "Enabled" as read; false when the element has none.
  bool enabled = false;
  bool enabledPresent = false;
  // HttpConfig::Compare of the old and the new endpoint.
  uint32_t endpointDifference = 0;
  bool enabledChanged = false;
  bool credentialsChanged = false;
  bool endpointChanged = false;
};

// Reads "ipAddress", "Port", "HttpConfig", the credentials, "Enabled" and "OEM" into the record; "Name",
// "Serial" and "Firmware" only for a device that is new or restored, since a running device keeps what
// its camera reported.
DeviceRecordChanges ParseDeviceRecord(net::HttpConfig& endpoint, host::DeviceCredentials& credentials, bool& enabled,
                                      DeviceIdentity& identity, const TiXmlElement& element, bool newOrRestored);

// The camera's port as the device uses it: the one written in the address ("host:port") wins, and a
// port of 0 means 80.
void NormalizeEndpointPort(net::HttpConfig& endpoint);

// The text without the bytes that are neither printable nor white space.
std::string PrintableName(std::string_view text);

}  // namespace tessera::device
