/*
 * Escapes text for XML and fills {name} templates. Both fillers share one left-to-right pass and
 * differ only in whether a value goes through EscapeXml on its way in.
 */
#include "xml_text.h"

#include <stdexcept>

namespace tessera::camera {
namespace {

std::string Fill(std::string_view text, const TemplateValues& values, bool escape) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) throw std::logic_error("unclosed template field");
    const std::string_view name = text.substr(open + 1, close - open - 1);
    bool found = false;
    // The first pair with the name wins; a later duplicate has no effect.
    for (const auto& [key, value] : values) {
      if (key == name) {
        out.append(escape ? EscapeXml(value) : value);
        found = true;
        break;
      }
    }
    if (!found) throw std::logic_error("template field without a value: " + std::string(name));
    // Scanning goes on in the template behind the field, so braces inside an inserted value are
    // not taken for fields.
    at = close + 1;
  }
  return out;
}

}  // namespace

// Each input character is looked at once, so the & of a reference just written is not escaped
// again; text already escaped is, though: &lt; becomes &amp;lt;.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FillTemplate(std::string_view text, const TemplateValues& values) { return Fill(text, values, true); }

std::string FillTemplateRaw(std::string_view text, const TemplateValues& values) {
  return Fill(text, values, false);
}

}  // namespace tessera::camera
