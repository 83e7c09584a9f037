#include "analytics/items.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <tinyxml.h>

#include "soapH.h"
#include "util/strings.h"

namespace ov {

namespace {

constexpr std::string_view kItemTypeNames[] = {"boolean", "integer", "string", "ReferenceToken", "base64Binary"};

}  // namespace

ItemType ItemTypeFromName(std::string_view typeText) {
  const std::size_t colon = typeText.rfind(':');
  const std::string_view local = colon == std::string_view::npos ? typeText : typeText.substr(colon + 1);
  for (std::size_t i = 0; i < std::size(kItemTypeNames); ++i) {
    if (local == kItemTypeNames[i]) return static_cast<ItemType>(i + 1);
  }
  return std::string_view("base64Binary").find(local) != std::string_view::npos ? kItemBase64Binary : kItemInvalid;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && tessera::util::kWhitespace.find(text[i]) != std::string_view::npos) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first = i;
  // Accumulated as a negative number, which reaches the int64 minimum.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (i == first) return std::nullopt;
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  const std::optional<int64_t> value = ParseInt64(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

double ParseDouble(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && tessera::util::kWhitespace.find(text[i]) != std::string_view::npos) ++i;
  if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (error != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

std::optional<bool> ParseBoolText(std::string_view text) {
  if (text == "1" || tessera::util::EqualsIgnoreCase(text, "true")) return true;
  if (text == "0" || tessera::util::EqualsIgnoreCase(text, "false")) return false;
  return std::nullopt;
}

bool SimpleIntItem::UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                                         const _tt__ItemList_SimpleItem& item) {
  if (std::to_string(value) == item.Value) return false;
  value = ParseInt32(item.Value).value_or(1);
  return true;
}

bool SimpleIntItem::WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const {
  item.Name = name;
  item.Value = std::to_string(value);
  return true;
}

void SimpleIntItem::WriteHostXml(const AnalyticsConfiguration&, const ItemDescription* description,
                                 TiXmlElement& element) const {
  if (description != nullptr) element.SetAttribute(description->name, value);
}

// Cameras send "yes" and the like: only the boolean texts count, so that such a text does not flip the
// value on every read.
bool SimpleBoolItem::UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                                          const _tt__ItemList_SimpleItem& item) {
  const std::optional<bool> parsed = ParseBoolText(item.Value);
  if (!parsed || *parsed == value) return false;
  value = *parsed;
  return true;
}

bool SimpleBoolItem::WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const {
  item.Name = name;
  item.Value = value ? "true" : "false";
  return true;
}

bool SimpleStringItem::UpdateFromSimpleItem(const AnalyticsConfiguration&, const ItemDescription*,
                                            const _tt__ItemList_SimpleItem& item) {
  if (item.Value == value) return false;
  value = item.Value;
  return true;
}

bool SimpleStringItem::WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const {
  item.Name = name;
  item.Value = value;
  return true;
}

std::unique_ptr<Item> CreateSimpleItem(const std::string& name, const ItemDescription& description,
                                       const std::string& value) {
  switch (ItemTypeFromName(description.type)) {
    case kItemInteger:
      return std::make_unique<SimpleIntItem>(name, description.type, ParseInt32(value).value_or(0));
    case kItemBoolean:
      return std::make_unique<SimpleBoolItem>(name, description.type, ParseBoolText(value).value_or(false));
    case kItemString:
    case kItemReferenceToken:
    case kItemBase64Binary:
      return std::make_unique<SimpleStringItem>(name, description.type, value);
    case kItemInvalid:
      break;
  }
  return nullptr;
}

void SetItem(std::vector<std::unique_ptr<Item>>& items, std::unique_ptr<Item> item) {
  for (auto& held : items) {
    if (held->name == item->name) {
      held = std::move(item);
      return;
    }
  }
  items.push_back(std::move(item));
}

}  // namespace ov
