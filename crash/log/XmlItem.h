#pragma once
// One XML element of the log's XML form: attributes already written out, children
// owned, written with two more spaces of indent per level.
#include <memory>
#include <string>
#include <vector>

namespace dz {

class TXMLItem;
using TXMLItems = std::vector<std::unique_ptr<TXMLItem>>;

class TXMLItem {
 public:
  explicit TXMLItem(std::string name) : ElementName(std::move(name)) {}

  std::string ElementName;
  std::string AttributeText;
  std::string ElementText;
  std::string Indent;
  TXMLItems Children;
  TXMLItem* Parent = nullptr;

  TXMLItem& AddChild(const std::string& name);
  void AddAttribute(const std::string& name, const std::string& value);
  void WriteTo(std::string& text);
  std::string AsText();
};

// Characters below 32, the five markup characters and 127 and above as "&#" + the code in
// at least three digits + ";". UTF-8 sequences become one reference per character.
std::string XmlEscape(const std::string& text);

}  // namespace dz
