#pragma once
// Choosing the entry of the JSON file's "items" catalogue that applies to one camera, by the
// manufacturer and model it reports.

#include <string_view>

#include "settings/json_lookup.h"

namespace tessera::settings {

// True when the item's "alias" array holds a string equal to the manufacturer (exact comparison).
bool MatchesAlias(const Json& item, std::string_view manufacturer);

// hasModel tells whether the item has a "model" string or array. True when one of its models equals the
// model exactly, or when the item has no model and so applies to every model of its manufacturer.
bool MatchesModel(const Json& item, std::string_view model, bool& hasModel);

// The last applying item whose model matches; failing that the first applying item without a model;
// null when none applies. An item applies when its "manufacturer" equals the camera's exactly or its
// aliases name it.
const Json* ChooseConfigItem(const Json* items, std::string_view manufacturer, std::string_view model);

}  // namespace tessera::settings
