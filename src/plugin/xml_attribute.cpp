#include "plugin/xml_attribute.h"

#include <charconv>
#include <cstring>

#include <tinyxml.h>

namespace {

constexpr int64_t kFirstDevice = 1;
constexpr int64_t kLastDevice = 255;

template <typename T>
std::optional<T> ParseWhole(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  T value{};
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || stop == text) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> IntAttribute(const TiXmlElement& element, const char* name) {
  return ParseWhole<int64_t>(element.Attribute(name));
}

std::optional<uint32_t> UnsignedAttribute(const TiXmlElement& element, const char* name) {
  return ParseWhole<uint32_t>(element.Attribute(name));
}

std::optional<uint32_t> DeviceNumber(const TiXmlElement& element) {
  const auto number = IntAttribute(element, "Number");
  if (!number || *number < kFirstDevice || *number > kLastDevice) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

bool NamesPlugin(const TiXmlElement& element, uint32_t pluginId) {
  const auto id = UnsignedAttribute(element, "ID");
  return id && *id == pluginId;
}
