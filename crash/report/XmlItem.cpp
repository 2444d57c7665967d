/*
 * Builds and writes a small XML element tree: each element owns its children and records its
 * parent, and attributes are kept as already escaped text. AsText writes the tree depth-first with
 * two spaces of indent per level and CR LF line ends.
 */
#include "XmlItem.h"

#include <cstdio>

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c >= 127) {
      char code[8];
      // Example: "<" becomes "&#060;" and byte 200 becomes "&#200;".
      std::snprintf(code, sizeof code, "&#%03u;", c);
      out += code;
    } else {
      out += ch;
    }
  }
  return out;
}

TXMLItem& TXMLItem::AddChild(const std::string& name) {
  Children.push_back(std::make_unique<TXMLItem>(name));
  Children.back()->Parent = this;
  return *Children.back();
}

void TXMLItem::AddAttribute(const std::string& name, const std::string& value) {
  AttributeText += " " + name + "=\"" + XmlEscape(value) + "\"";
}

void TXMLItem::WriteTo(std::string& text) {
  text += Indent + "<" + ElementName + AttributeText;
  if (ElementText.empty() && Children.empty()) {
    text += "/>\r\n";
    return;
  }
  text += ">" + ElementText;
  if (!Children.empty()) {
    text += "\r\n";
    for (const auto& child : Children) {
      // Each child's indent is set while writing, one level deeper than its parent's.
      child->Indent = Indent + "  ";
      child->WriteTo(text);
    }
    text += Indent;
  }
  text += "</" + ElementName + ">\r\n";
}

std::string TXMLItem::AsText() {
  std::string text;
  WriteTo(text);
  return text;
}
