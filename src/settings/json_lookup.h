#pragma once
// Typed member lookups in a parsed JSON document. A member of another type than the one asked for counts
// as absent, which is how every reader of the camera JSON file treats a mistyped value.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessera::settings {

using Json = nlohmann::ordered_json;

// The member of that exact name, or null when the value is not an object or has no such member.
const Json* FindMember(const Json& object, std::string_view key);

const std::string* StringMember(const Json& object, std::string_view key);
const Json* ObjectMember(const Json& object, std::string_view key);
const Json* ArrayMember(const Json& object, std::string_view key);

// The string of a member, or the empty text when it is absent or not a string.
std::string StringOrEmpty(const Json& object, std::string_view key);

}  // namespace tessera::settings
