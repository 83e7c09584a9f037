/*
 * Writes a TinyXML tree as text, either indented or all on one line without added blanks.
 * PrintTinyXml sends a Printer through the node; TinyXML calls VisitEnter, then visits the
 * children, then calls VisitExit, and each visit appends to the caller's string. The depth and the
 * simple-text flag carry the layout from one visit to the next. Every visit answers true, because
 * false would make TinyXML skip nodes.
 */
#include "util/tinyxml_print.h"

#include <cstddef>
#include <string_view>

#include <tinyxml.h>

namespace tessera::util {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned char kFirstPrintable = 32;

// TinyXML's escaping as this system's library has it: the five markup characters as entities and control
// characters as "&#xNN;". Every '&' is escaped, also one that starts a character reference.
void AppendEscaped(std::string_view text, std::string& out) {
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    // Unsigned, so that bytes of 128 and above, as in UTF-8, are not taken for negative values and
    // escaped as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c < kFirstPrintable) {
          out += "&#x";
          // Always two digits: a tab, 9, becomes "&#x09;".
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0xf];
          out += ';';
        } else {
          // Plain runs go in one piece.
          std::size_t end = i + 1;
          while (end < length) {
            const auto next = static_cast<unsigned char>(text[end]);
            if (next < kFirstPrintable || next == '&' || next == '<' || next == '>' || next == '"' || next == '\'')
              break;
            ++end;
          }
          out.append(text.data() + i, end - i);
          // The run's end is already the next index to look at, so the increment below the switch
          // must be skipped.
          i = end;
          continue;
        }
    }
    ++i;
  }
}

class Printer final : public TiXmlVisitor {
 public:
  Printer(XmlLayout layout, std::string& out) : indented_(layout == XmlLayout::kIndented), out_(out) {}

  bool VisitEnter(const TiXmlDocument&) override { return true; }
  bool VisitExit(const TiXmlDocument&) override { return true; }

  bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override {
    Indent();
    out_ += '<';
    out_ += element.Value();
    for (const TiXmlAttribute* attribute = first; attribute != nullptr; attribute = attribute->Next()) {
      out_ += ' ';
      AppendEscaped(attribute->NameTStr(), out_);
      // A value holding a double quote is written between single quotes (escaped all the same).
      const bool single = attribute->ValueStr().find('"') != std::string::npos;
      out_ += single ? "='" : "=\"";
      AppendEscaped(attribute->ValueStr(), out_);
      out_ += single ? '\'' : '"';
    }
    const TiXmlNode* child = element.FirstChild();
    if (child == nullptr) {
      out_ += " />";
      LineBreak();
    } else {
      out_ += '>';
      // An element whose only child is plain text stays on one line, as in "<a>x</a>". The flag
      // set here tells the text visit and VisitExit to add no indent; with no other child in
      // between, nested elements cannot disturb it.
      const TiXmlText* text = child->ToText();
      if (text != nullptr && element.LastChild() == child && !text->CDATA())
        simpleText_ = true;
      else
        LineBreak();
    }
    // Raised for childless elements too, since VisitExit lowers it before looking for children.
    ++depth_;
    return true;
  }

  bool VisitExit(const TiXmlElement& element) override {
    --depth_;
    // The " />" has already closed this element.
    if (element.FirstChild() == nullptr) return true;
    if (simpleText_)
      simpleText_ = false;
    else
      Indent();
    out_ += "</";
    out_ += element.Value();
    out_ += '>';
    LineBreak();
    return true;
  }

  bool Visit(const TiXmlDeclaration& declaration) override {
    Indent();
    // With no FILE given, TinyXML appends the declaration to the string alone.
    declaration.Print(nullptr, 0, &out_);
    LineBreak();
    return true;
  }

  bool Visit(const TiXmlText& text) override {
    if (text.CDATA()) {
      Indent();
      out_ += "<![CDATA[";
      // Written as it stands, since entities are not recognised inside CDATA and escaping would
      // change the content.
      out_ += text.Value();
      out_ += "]]>";
      LineBreak();
    } else if (simpleText_) {
      AppendEscaped(text.ValueTStr(), out_);
    } else {
      Indent();
      AppendEscaped(text.ValueTStr(), out_);
      LineBreak();
    }
    return true;
  }

  bool Visit(const TiXmlComment& comment) override {
    Indent();
    out_ += "<!--";
    out_ += comment.Value();
    out_ += "-->";
    LineBreak();
    return true;
  }

  bool Visit(const TiXmlUnknown& unknown) override {
    Indent();
    out_ += '<';
    out_ += unknown.Value();
    out_ += '>';
    LineBreak();
    return true;
  }

 private:
  void Indent() {
    if (!indented_) return;
    for (int level = 0; level < depth_; ++level) out_ += kIndent;
  }
  void LineBreak() {
    if (indented_) out_ += '\n';
  }

  const bool indented_;
  // Refers to the caller's string, which must outlive the printer.
  std::string& out_;
  int depth_ = 0;
  bool simpleText_ = false;
};

}  // namespace

// Appends to the string without clearing it first. Any node can be the root of the output, and its
// indentation starts at depth 0 wherever it sits in its document.
void PrintTinyXml(const TiXmlNode& node, XmlLayout layout, std::string& out) {
  Printer printer(layout, out);
  node.Accept(&printer);
}

}  // namespace tessera::util
