#pragma once
// Writing answers: text escaped for XML, and templates whose {name} fields are filled from a list of values.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera::camera {

using TemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// The text with &, <, >, " and ' replaced by their character references.
std::string EscapeXml(std::string_view text);

// The template with every {name} replaced by the escaped value of that name. A field without a value is a
// mistake in our own templates and throws std::logic_error.
std::string FillTemplate(std::string_view text, const TemplateValues& values);

// As FillTemplate, but the values are inserted as they stand: for fields that hold finished XML.
std::string FillTemplateRaw(std::string_view text, const TemplateValues& values);

inline std::string XmlBool(bool value) { return value ? "true" : "false"; }

}  // namespace tessera::camera
