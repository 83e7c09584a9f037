#pragma once
// Small functions over camera URLs. Cameras report service and stream addresses with the host and port
// they know themselves by; behind NAT or port forwarding these are rewritten to the address the plug-in
// actually reaches the camera at. Every function scans the text by hand, once, whatever its length.

#include <optional>
#include <string>
#include <string_view>

namespace tessera::util {

// "scheme://host[:port]/" of an rtsp, http or https URI whose host is made of letters, digits, '_', '.'
// and '-' and is followed (after the port) by '/'; the empty text otherwise (user information, a
// bracketed address, no '/').
std::string GetUriRoot(std::string_view uri);

// Rewrites the host of `uri` (and with withPort its port) to those of `address`, such as
// "http://203.0.113.5:8080/onvif/device_service". Only the authority of `uri` changes. For an rtsp URI
// the answer is true whenever the address could be read, even when `uri` has no root to rewrite;
// otherwise false when `uri` has no root, its root equals the address, or the address has no
// host-and-port part followed by '/'.
bool RewriteUriHost(std::string& uri, std::string_view address, bool withPort);

// The port of the URL's authority ("rtsp://h:554/a:9" gives 554); nothing when the authority has none or
// the number does not fit an int.
std::optional<int> PortFromUrl(std::string_view url);

// The digits after the first ':' that is followed by a digit ("10.0.0.1:8080" gives 8080).
std::optional<int> PortFromHostPort(std::string_view text);

// Whether the host of the URL's authority is an address written out: a dotted IPv4 address of four decimal
// numbers up to 255, or a bracketed IPv6 address. A host name, or a URL without "scheme://", answers false.
bool UrlHostIsAddress(std::string_view url);

// "http..." becomes "https..."; a URL already beginning with "https", or not with "http", is unchanged.
// Case-sensitive.
std::string ForceHttpsScheme(std::string_view url);

}  // namespace tessera::util
