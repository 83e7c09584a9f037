#pragma once
// A JSON reader held to what the camera configuration file relies on: plain JSON without comments and
// nothing after the root value, members kept in file order, and a key given twice in one object failing
// the whole document. A document nested deeper than kMaxJsonDepth fails too, before it can cost much.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/json_lookup.h"

namespace tessera::settings {

// The file's own structure goes nine levels deep; anything far beyond that is not a configuration.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The document, or nothing with the reason in error.
std::optional<Json> ParseStrictJson(std::string_view text, std::string& error);

}  // namespace tessera::settings
