#include "device/device_record.h"

#include <cctype>

#include <tinyxml.h>

#include "net/http_config_xml.h"
#include "util/uri.h"

namespace tessera::device {
namespace {

constexpr uint16_t kDefaultHttpPort = 80;

void ReadText(const TiXmlElement& element, const char* name, std::string& field) {
  if (const char* value = element.Attribute(name)) field = value;
}

}  // namespace

void NormalizeEndpointPort(net::HttpConfig& endpoint) {
  if (const auto port = util::PortFromHostPort(endpoint.host); port && *port >= 0 && *port <= 0xffff) {
    endpoint.port = static_cast<uint16_t>(*port);
  } else if (endpoint.port == 0) {
    endpoint.port = kDefaultHttpPort;
  }
}

std::string PrintableName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte) || std::isprint(byte)) out.push_back(c);
  }
  return out;
}

DeviceRecordChanges ParseDeviceRecord(net::HttpConfig& endpoint, host::DeviceCredentials& credentials, bool& enabled,
                                      DeviceIdentity& identity, const TiXmlElement& element, bool newOrRestored) {
  DeviceRecordChanges changes;

  net::HttpConfig newEndpoint = endpoint;
  net::ReadHttpConfigXml(newEndpoint, element);
  // The port is settled before comparing: otherwise an address that carries its own port would differ
  // from the record at every apply and reconnect the camera each time the host repeats its document.
  NormalizeEndpointPort(newEndpoint);
  changes.endpointDifference = endpoint.Compare(newEndpoint);
  if (changes.endpointDifference != 0) {
    endpoint = newEndpoint;
    changes.endpointChanged = true;
  }

  host::DeviceCredentials newCredentials = credentials;
  newCredentials.ReadXml(element);
  changes.credentialsChanged = !(newCredentials.AsCredentials() == credentials.AsCredentials());
  // Equal credentials are taken as well: reading may have given a pending password its stored form.
  credentials = newCredentials;

  int enabledValue = 0;
  if (element.QueryIntAttribute("Enabled", &enabledValue) == TIXML_SUCCESS) {
    changes.enabled = enabledValue != 0;
    changes.enabledPresent = true;
    if (changes.enabled != enabled) {
      enabled = changes.enabled;
      changes.enabledChanged = true;
    }
  }

  ReadText(element, "OEM", identity.oem);
  if (newOrRestored) {
    if (const char* name = element.Attribute("Name")) identity.name = PrintableName(name);
    ReadText(element, "Serial", identity.serial);
    ReadText(element, "Firmware", identity.firmware);
  }
  return changes;
}

}  // namespace tessera::device
