#pragma once
// The attributes by which the host's "Device" element carries a camera's address ("ipAddress" with the
// options after '#', "Port", "HttpConfig") and its user name and password ("username", "password").

#include <string_view>

#include "net/http_endpoint.h"

class TiXmlElement;

namespace tessera::net {

// Reads the attributes into an existing record; an absent or unreadable attribute leaves its field as
// it was. An "ipAddress" without '#' clears the options.
void ReadHttpConfigXml(HttpConfig& record, const TiXmlElement& element);

// "ipAddress" = host and options text, "Port" and "HttpConfig" as integers.
void WriteHttpConfigXml(const HttpConfig& record, TiXmlElement& element);

void WriteCredentialsXml(std::string_view user, std::string_view password, TiXmlElement& element);

}  // namespace tessera::net
