#include "settings/json_lookup.h"

namespace tessera::settings {

const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // Objects keep their members in file order; the lookup is a scan, as the library's own is.
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    if (name == key) return &value;
  }
  return nullptr;
}

const std::string* StringMember(const Json& object, std::string_view key) {
  const Json* member = FindMember(object, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

const Json* ObjectMember(const Json& object, std::string_view key) {
  const Json* member = FindMember(object, key);
  return member != nullptr && member->is_object() ? member : nullptr;
}

const Json* ArrayMember(const Json& object, std::string_view key) {
  const Json* member = FindMember(object, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

std::string StringOrEmpty(const Json& object, std::string_view key) {
  const std::string* text = StringMember(object, key);
  return text != nullptr ? *text : std::string();
}

}  // namespace tessera::settings
