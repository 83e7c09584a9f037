/*
 * Strips the prefix from XML qualified names, so that names differing only in prefix or ASCII case
 * compare equal.
 */
#include "util/qname.h"

#include "util/strings.h"

namespace tessera::util {

std::string_view QNameLocalPart(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return name;
  return name.substr(colon + 1);
}

std::string_view QNameLocalPart(const char* name) {
  // A string_view must not be built from a null pointer.
  if (name == nullptr) return {};
  return QNameLocalPart(std::string_view(name));
}

bool QNameEqualsIgnoreCase(std::string_view a, std::string_view b) {
  return EqualsIgnoreCase(QNameLocalPart(a), QNameLocalPart(b));
}

}  // namespace tessera::util
