#pragma once
// Documents from the plug-in carry camera passwords in the clear; whatever shows or keeps a document's text
// masks them first.

#include <string>
#include <string_view>

namespace tessera::standin {

// The text with the value of every attribute whose name ends in "password" (any case) replaced by "***"; an
// empty value stays empty, so that a missing password still shows.
std::string MaskPasswords(std::string_view document);

}  // namespace tessera::standin
