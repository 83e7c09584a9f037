#include "settings/strict_json.h"

#include <set>
#include <utility>
#include <vector>

namespace tessera::settings {
namespace {

// Keys are quoted in error texts; a longer one is cut there.
constexpr std::size_t kMaxQuotedKey = 64;

std::string QuoteKey(std::string_view key) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < key.size() && i < kMaxQuotedKey; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    quoted += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (key.size() > kMaxQuotedKey) quoted += "...";
  return quoted + "\"";
}

// Builds the document from the library's parse events. Members are collected with movable keys and put
// into their object once it is complete, so that growing an object never copies the values it holds.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool value) { return Add(Json(value)); }
  bool number_integer(number_integer_t value) { return Add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return Add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return Add(Json(value)); }
  bool string(string_t& value) { return Add(Json(std::move(value))); }
  bool binary(binary_t&) { return Fail("onvif config file holds binary data"); }

  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }

  bool key(string_t& name) {
    Level& level = open_.back();
    if (!level.keys.insert(name).second) {
      return Fail("onvif config file repeats the key " + QuoteKey(name) + " in one object");
    }
    level.pendingKey = std::move(name);
    return true;
  }

  bool end_object() {
    Level level = std::move(open_.back());
    open_.pop_back();
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(level.members.size());
    for (auto& [name, value] : level.members) members.emplace_back(std::move(name), std::move(value));
    return Add(std::move(object));
  }

  bool end_array() {
    Level level = std::move(open_.back());
    open_.pop_back();
    Json array(Json::value_t::array);
    array.get_ref<Json::array_t&>() = std::move(level.elements);
    return Add(std::move(array));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    return Fail("onvif config file is not valid JSON at byte " + std::to_string(position));
  }

  std::optional<Json> TakeDocument() { return error_.empty() ? std::move(root_) : std::nullopt; }
  const std::string& Error() const { return error_; }

 private:
  struct Level {
    bool isObject = false;
    std::set<std::string, std::less<>> keys;
    std::string pendingKey;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
  };

  bool Open(bool isObject) {
    if (open_.size() >= kMaxJsonDepth) {
      return Fail("onvif config file is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    open_.emplace_back().isObject = isObject;
    return true;
  }

  bool Add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Level& level = open_.back(); level.isObject) {
      level.members.emplace_back(std::move(level.pendingKey), std::move(value));
    } else {
      level.elements.push_back(std::move(value));
    }
    return true;
  }

  bool Fail(std::string error) {
    // The first reason is the one worth reporting; the library reports its own after a refusal.
    if (error_.empty()) error_ = std::move(error);
    return false;
  }

  std::vector<Level> open_;
  std::optional<Json> root_;
  std::string error_;
};

}  // namespace

std::optional<Json> ParseStrictJson(std::string_view text, std::string& error) {
  StrictBuilder builder;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  std::optional<Json> document = builder.TakeDocument();
  if (!parsed || !document) {
    error = builder.Error().empty() ? std::string("onvif config file is not valid JSON") : builder.Error();
    return std::nullopt;
  }
  return document;
}

}  // namespace tessera::settings
