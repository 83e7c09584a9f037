#include "settings/config_item.h"

namespace tessera::settings {
namespace {

bool ArrayHoldsString(const Json& array, std::string_view text) {
  for (const Json& element : array) {
    if (element.is_string() && element.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

}  // namespace

bool MatchesAlias(const Json& item, std::string_view manufacturer) {
  const Json* aliases = ArrayMember(item, "alias");
  return aliases != nullptr && ArrayHoldsString(*aliases, manufacturer);
}

bool MatchesModel(const Json& item, std::string_view model, bool& hasModel) {
  hasModel = false;
  const Json* models = FindMember(item, "model");
  if (models == nullptr) return true;
  if (models->is_array()) {
    hasModel = true;
    return ArrayHoldsString(*models, model);
  }
  if (models->is_string()) {
    hasModel = true;
    return models->get_ref<const std::string&>() == model;
  }
  return true;
}

const Json* ChooseConfigItem(const Json* items, std::string_view manufacturer, std::string_view model) {
  if (items == nullptr || !items->is_array()) return nullptr;
  const Json* chosen = nullptr;
  for (const Json& item : *items) {
    const std::string* maker = StringMember(item, "manufacturer");
    if (maker == nullptr) continue;
    if (*maker != manufacturer && !MatchesAlias(item, manufacturer)) continue;
    bool hasModel = false;
    if (!MatchesModel(item, model, hasModel)) continue;
    if (hasModel || chosen == nullptr) chosen = &item;
  }
  return chosen;
}

}  // namespace tessera::settings
