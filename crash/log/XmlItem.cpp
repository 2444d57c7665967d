/*
 * Builds an XML element tree in memory and renders it as indented text. Each TXMLItem owns its
 * children through unique_ptr and keeps a Parent pointer to its owner; attributes are escaped and
 * appended to one string as they are added, so they appear in call order. WriteTo gives each child
 * its parent's indent plus two spaces just before writing it, so indentation follows depth.
 * XmlEscape turns control and markup characters and every non-ASCII character into numeric
 * references.
 */
#include "log/XmlItem.h"

#include <cstdio>

namespace dz {

namespace {
// The code point of a well-formed UTF-8 sequence of two to four bytes at `at`, with its
// length; 0 when the bytes there are no such sequence.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, unsigned& code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // Leads C2–DF start two bytes, E0–EF three and F0–F4 four; a lead below C2 starts none.
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, code points above 0x10FFFF and surrogates; C3 A9 gives 0xE9, which
  // passes.
  if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendReference(std::string& out, unsigned code) {
  char text[16];
  // Numbers are padded to three digits: tab gives "&#009;", 233 gives "&#233;".
  std::snprintf(text, sizeof text, "&#%03u;", code);
  out += text;
}
}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned code = 0;
    if (c >= 0x80) {
      // Report texts are UTF-8; a byte that starts no valid sequence is taken as a
      // one-byte (Latin-1) character.
      const std::size_t length = Utf8Sequence(text, i, code);
      // A byte that starts no valid sequence is referenced by its own value.
      AppendReference(out, length ? code : c);
      if (length) i += length - 1;
    } else if (c < 32 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c == 127) {
      AppendReference(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TXMLItem& TXMLItem::AddChild(const std::string& name) {
  // Children live on the heap, so the returned reference stays valid as more children are added
  // and the vector grows.
  Children.push_back(std::make_unique<TXMLItem>(name));
  Children.back()->Parent = this;
  return *Children.back();
}

void TXMLItem::AddAttribute(const std::string& name, const std::string& value) {
  AttributeText += " " + name + "=\"" + XmlEscape(value) + "\"";
}

void TXMLItem::WriteTo(std::string& text) {
  text += Indent + "<" + ElementName + AttributeText;
  // An element with no text and no children closes itself.
  if (ElementText.empty() && Children.empty()) {
    text += "/>\r\n";
    return;
  }
  text += ">" + ElementText;
  if (!Children.empty()) {
    text += "\r\n";
    for (const auto& child : Children) {
      child->Indent = Indent + "  ";
      child->WriteTo(text);
    }
    // The closing tag is indented only after children; a text-only element closes on its own line.
    text += Indent;
  }
  text += "</" + ElementName + ">\r\n";
}

std::string TXMLItem::AsText() {
  std::string text;
  WriteTo(text);
  return text;
}

}  // namespace dz
