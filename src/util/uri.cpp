#include "util/uri.h"

#include <limits>

namespace tessera::util {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kRtspPrefix = "rtsp://";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '_' || c == '.' || c == '-'; }
bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// Where the host and the port (without its ':') lie in the scanned text; the port may be empty.
struct Authority {
  std::size_t hostBegin = 0;
  std::size_t hostEnd = 0;
  std::size_t portBegin = 0;
  std::size_t portEnd = 0;

  std::string_view Host(std::string_view text) const { return text.substr(hostBegin, hostEnd - hostBegin); }
  std::string_view Port(std::string_view text) const { return text.substr(portBegin, portEnd - portBegin); }
  // The end of "host[:port]".
  std::size_t End() const { return portEnd > portBegin ? portEnd : hostEnd; }
};

std::size_t SkipWhile(std::string_view text, std::size_t pos, bool (*accept)(char)) {
  while (pos < text.size() && accept(text[pos])) ++pos;
  return pos;
}

// The length of a leading "scheme://" (a letter, then letters, digits, '+', '-', '.'), or 0.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  const std::size_t end = SkipWhile(text, 1, IsSchemeChar);
  return text.substr(end).starts_with(kSchemeEnd) ? end + kSchemeEnd.size() : 0;
}

// host[:port] followed by '/', from `pos`.
std::optional<Authority> HostPortThenSlash(std::string_view text, std::size_t pos) {
  Authority a;
  a.hostBegin = pos;
  a.hostEnd = SkipWhile(text, pos, IsHostChar);
  if (a.hostEnd == a.hostBegin) return std::nullopt;
  std::size_t next = a.hostEnd;
  if (next < text.size() && text[next] == ':') {
    a.portBegin = next + 1;
    a.portEnd = SkipWhile(text, a.portBegin, IsDigit);
    if (a.portEnd == a.portBegin) return std::nullopt;
    next = a.portEnd;
  } else {
    a.portBegin = a.portEnd = next;
  }
  if (next >= text.size() || text[next] != '/') return std::nullopt;
  return a;
}

// [scheme://]host[:port]/ at the start of the text.
std::optional<Authority> ScanHostPort(std::string_view text) {
  const std::size_t scheme = SchemeLength(text);
  if (scheme != 0) return HostPortThenSlash(text, scheme);
  return HostPortThenSlash(text, 0);
}

// [scheme://]host at the start of the text; when nothing follows the scheme, the host is read from the
// start instead.
std::optional<std::string_view> ScanHost(std::string_view text) {
  const std::size_t scheme = SchemeLength(text);
  std::size_t end = SkipWhile(text, scheme, IsHostChar);
  if (end > scheme) return text.substr(scheme, end - scheme);
  end = SkipWhile(text, 0, IsHostChar);
  if (end == 0) return std::nullopt;
  return text.substr(0, end);
}

struct Root {
  std::size_t length = 0;  // the root is uri.substr(0, length)
  Authority authority;
};

std::optional<Root> ScanRoot(std::string_view uri) {
  std::size_t scheme = 0;
  for (std::string_view prefix : {"rtsp://", "http://", "https://"}) {
    if (uri.starts_with(prefix)) scheme = prefix.size();
  }
  if (scheme == 0) return std::nullopt;
  const std::optional<Authority> authority = HostPortThenSlash(uri, scheme);
  if (!authority) return std::nullopt;
  return Root{authority->End() + 1, *authority};
}

// Puts the address's host, and its port when it has one, in place of the root's host and port; a root
// port is dropped when the address has none.
void ReplaceHostPort(std::string& uri, std::string_view address, const Authority& from, const Root& root) {
  std::string replacement(from.Host(address));
  const std::string_view port = from.Port(address);
  if (!port.empty()) {
    replacement += ':';
    replacement += port;
  }
  const Authority& to = root.authority;
  uri.replace(to.hostBegin, to.End() - to.hostBegin, replacement);
}

std::optional<int> DigitsToInt(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::string GetUriRoot(std::string_view uri) {
  const std::optional<Root> root = ScanRoot(uri);
  if (!root) return {};
  return std::string(uri.substr(0, root->length));
}

bool RewriteUriHost(std::string& uri, std::string_view address, bool withPort) {
  const std::optional<Root> root = ScanRoot(uri);
  if (uri.starts_with(kRtspPrefix)) {
    if (!withPort) {
      if (const std::optional<std::string_view> host = ScanHost(address)) {
        if (root) {
          const Authority& to = root->authority;
          uri.replace(to.hostBegin, to.hostEnd - to.hostBegin, *host);
        }
        return true;
      }
    } else if (const std::optional<Authority> from = ScanHostPort(address)) {
      if (root) ReplaceHostPort(uri, address, *from, *root);
      return true;
    }
  }
  if (!root || std::string_view(uri).substr(0, root->length) == address) return false;
  const std::optional<Authority> from = ScanHostPort(address);
  if (!from) return false;
  ReplaceHostPort(uri, address, *from, *root);
  return true;
}

std::optional<int> PortFromUrl(std::string_view url) {
  const std::size_t schemeEnd = url.find(kSchemeEnd);
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  std::string_view authority = url.substr(schemeEnd + kSchemeEnd.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return DigitsToInt(authority.substr(colon + 1));
}

bool UrlHostIsAddress(std::string_view url) {
  const std::size_t schemeEnd = url.find(kSchemeEnd);
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return false;
  std::string_view authority = url.substr(schemeEnd + kSchemeEnd.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return authority.find(']') != std::string_view::npos;
  const std::string_view host = authority.substr(0, authority.find(':'));
  constexpr int kParts = 4;
  constexpr int kMaxPart = 255;
  constexpr std::size_t kMaxDigits = 3;
  std::size_t pos = 0;
  for (int part = 0; part < kParts; ++part) {
    if (part > 0) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
    const std::size_t end = SkipWhile(host, pos, IsDigit);
    if (end == pos || end - pos > kMaxDigits || DigitsToInt(host.substr(pos, end - pos)) > kMaxPart) return false;
    pos = end;
  }
  return pos == host.size();
}

std::optional<int> PortFromHostPort(std::string_view text) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (colon + 1 < text.size() && IsDigit(text[colon + 1])) {
      const std::size_t end = SkipWhile(text, colon + 1, IsDigit);
      return DigitsToInt(text.substr(colon + 1, end - colon - 1));
    }
  }
  return std::nullopt;
}

std::string ForceHttpsScheme(std::string_view url) {
  if (url.starts_with("https") || !url.starts_with("http")) return std::string(url);
  return "https" + std::string(url.substr(4));
}

}  // namespace tessera::util
