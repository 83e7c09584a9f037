#include "net/http_config_xml.h"

#include <tinyxml.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessera::net {
namespace {

constexpr char kOptionsStart = '#';

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number after optional blanks and sign; reading stops at the first other character. Nothing
// when no digit comes first or the value leaves [min, max].
std::optional<int64_t> LeadingNumber(const char* text, int64_t min, int64_t max, bool allowMinus) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || (allowMinus && *text == '-')) negative = *text++ == '-';
  if (*text < '0' || *text > '9') return std::nullopt;
  const int64_t limit = negative ? -min : max;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) return std::nullopt;
  }
  if (negative) value = -value;
  return value;
}

}  // namespace

void ReadHttpConfigXml(HttpConfig& record, const TiXmlElement& element) {
  // A port text such as "-1" is not a port, though a stream extraction would wrap it to 65535.
  if (const char* port = element.Attribute("Port")) {
    if (const auto value = LeadingNumber(port, 0, std::numeric_limits<uint16_t>::max(), false)) {
      record.port = static_cast<uint16_t>(*value);
    }
  }
  if (const char* address = element.Attribute("ipAddress")) {
    const std::string_view text(address);
    const std::size_t options = text.find(kOptionsStart);
    if (options == std::string_view::npos) {
      record.host = std::string(text);
      record.ParseOptions({});
    } else {
      record.host = std::string(text.substr(0, options));
      record.ParseOptions(text.substr(options));
    }
  }
  if (const char* mode = element.Attribute("HttpConfig")) {
    if (const auto value =
            LeadingNumber(mode, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true)) {
      record.mode = static_cast<uint32_t>(static_cast<int>(*value));
    }
  }
}

void WriteHttpConfigXml(const HttpConfig& record, TiXmlElement& element) {
  element.SetAttribute("ipAddress", record.host + record.OptionsText());
  element.SetAttribute("Port", record.port);
  element.SetAttribute("HttpConfig", static_cast<int>(record.mode));
}

void WriteCredentialsXml(std::string_view user, std::string_view password, TiXmlElement& element) {
  element.SetAttribute("username", std::string(user));
  element.SetAttribute("password", std::string(password));
}

}  // namespace tessera::net
