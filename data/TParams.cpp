/*
 * Stores settings as name/value pairs in insertion order, matching names with SameText.
 */
#include "TParams.h"

#include <algorithm>
#include <cctype>

// Lengths must match first; each byte is upper-cased with std::toupper, so "database" equals
// "DataBase".
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string TParams::Value(const std::string& name) const {
  for (const auto& [n, v] : items_)
    if (SameText(n, name)) return v;
  return {};
}

void TParams::SetValue(const std::string& name, const std::string& value) {
  for (auto& [n, v] : items_)
    if (SameText(n, name)) {
      v = value;
      return;
    }
  items_.emplace_back(name, value);
}
