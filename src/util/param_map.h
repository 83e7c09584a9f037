#pragma once
// A small option map read from texts such as "transport=udp#profile=main": string keys to string values,
// optionally checked against a schema of allowed keys and values. A value the schema rejects is kept as
// "_invalid_", so a reader can tell a value that was given but not allowed from one that was not given.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tessera::util {

class ParamMap {
 public:
  // Answers of Parse: the status of the last piece that was not taken as it stood.
  enum ParseStatus : uint32_t { kParsed = 0, kKeyDropped = 1, kValueRejected = 2 };
  // Answers of Get.
  enum LookupStatus : uint32_t { kValueInvalid = 1, kKeyAbsent = 2, kValueFound = 3 };
  // Answers of Set and Erase.
  enum ChangeStatus : uint32_t { kNotErased = 0, kKeyAdded = 4, kValueReplaced = 5, kKeyErased = 6 };

  static constexpr std::string_view kInvalidValue = "_invalid_";
  static constexpr std::string_view kAnyValue = "*";

  // A map without a schema: every key is taken.
  ParamMap() = default;
  // Each schema entry is a key followed by its allowed values, separated by any of ':' ',' ' ' '|'
  // ("transport:udp,tcp", "profile:*"). A null array, or one whose first entry is null, gives no schema;
  // a count of 0 with a non-null array gives a schema that admits no key.
  ParamMap(const char* const* schema, std::size_t count);

  // Replaces all values with the options of the text: pieces separated by '&' or '#', each "key=value"
  // (a run of '=' counts as one), keys and values lower-cased.
  uint32_t Parse(std::string_view text);

  // Looks the key up exactly as given. The value is copied out only when found.
  uint32_t Get(std::string_view key, std::string& value) const;
  // The value, or the empty text when the key is absent or its value was rejected.
  std::string GetValue(std::string_view key) const;
  // Stores the value as given: no schema check, no lower-casing.
  uint32_t Set(std::string_view key, std::string_view value);
  uint32_t Erase(std::string_view key);
  void Clear();

  // "#key=value" for each entry whose value was not rejected, in key order, so that equal option sets
  // always give equal texts.
  std::string ToString() const;

  bool HasSchema() const { return hasSchema_; }
  // True when the last Parse rejected at least one value.
  bool HasInvalid() const { return hasInvalid_; }

 private:
  void AddSchemaEntry(std::string_view entry);
  // Stores one lower-cased piece under the schema rules; answers its status.
  uint32_t Take(std::string key, std::string value);

  std::map<std::string, std::string, std::less<>> values_;
  bool hasSchema_ = false;
  bool hasInvalid_ = false;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> schema_;
};

}  // namespace tessera::util
