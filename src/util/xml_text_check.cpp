#include "util/xml_text_check.h"

#include "util/utf8.h"
#include "util/xml_depth.h"

namespace tessera::util {

std::string XmlTextRefusal(std::string_view text, std::size_t maxDepth) {
  if (XmlNestingDepth(text, maxDepth) > maxDepth) {
    return "Elements nested deeper than " + std::to_string(maxDepth) + " levels";
  }
  if (const auto invalid = FirstInvalidUtf8(text)) return "Not UTF-8 at byte " + std::to_string(*invalid);
  return {};
}

}  // namespace tessera::util
