#pragma once

#include <string>

class TiXmlNode;

namespace tessera::util {

// How TinyXML's printer lays a document out: compactly (no indent, no line breaks), as documents go to the
// host, or with four spaces per level and a line break after each node, as files are saved.
enum class XmlLayout { kCompact, kIndented };

// Appends the node and everything under it to out, byte for byte as TinyXML's own printer writes it, but
// escaping straight into out: a capabilities document of 255 cameras is printed twice whenever a pass
// changes one, and the library's printer builds two temporary strings for every attribute.
void PrintTinyXml(const TiXmlNode& node, XmlLayout layout, std::string& out);

}  // namespace tessera::util
