/*
 * Finds and reads HTML tags in a tracker's page text without a parser. ScanTag locates a start
 * marker ignoring case and runs to the first end marker outside a quoted value; it then trims the
 * text, tightens "=" and decodes entities. Attribute reads one attribute from a scanned tag, and
 * the input, text area and select readers build on both, walking the page with a position that
 * ScanTag moves forward. Selects are read in two steps: FindSelect returns the whole element, and
 * its options are scanned from just after its name attribute.
 */
#include "trackers/HtmlScan.h"

#include <algorithm>
#include <cctype>

#include "platform/Text.h"

namespace dz {

namespace {
// An empty pattern yields npos rather than a match at `from`, and so does a start past the end.
std::size_t FindIgnoringCase(const std::string& text, const std::string& what, std::size_t from) {
  if (what.empty() || from > text.size()) return std::string::npos;
  const auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), what.begin(), what.end(),
                              [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  return at == text.end() ? std::string::npos : static_cast<std::size_t>(at - text.begin());
}

bool StartsWithIgnoringCase(const std::string& text, std::size_t at, const std::string& what) {
  if (what.empty() || at + what.size() > text.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (AsciiLower(text[at + i]) != AsciiLower(what[i])) return false;
  return true;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Blanks directly before and after every "=".
std::string TightEquals(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A run of blanks is dropped when an "=" follows it, and a blank right after a written "=" is
    // dropped too, so `name = "x"` becomes `name="x"`.
    if (text[i] == ' ') {
      std::size_t next = i;
      while (next < text.size() && text[next] == ' ') ++next;
      if (next < text.size() && text[next] == '=') {
        i = next - 1;
        continue;
      }
      if (!out.empty() && out.back() == '=') continue;
    }
    out += text[i];
  }
  return out;
}

std::string StripTrailingSlash(std::string tag) {
  if (!tag.empty() && tag.back() == '/') tag.pop_back();
  return tag;
}

// An attribute's value in a scanned tag: one quote removed at each end.
std::string Attribute(const std::string& tag, const std::string& attribute, std::size_t& position) {
  // The value ends at a blank, ">" or "/>" outside quotes, so `name="a b"` reads `"a b"` before
  // the quotes are removed. `position` is left just past that end.
  std::string value = ScanTag(tag, attribute, {" ", ">", "/>"}, position);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
  if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
  return value;
}

// The select of that name, and where its name attribute ends inside it.
bool FindSelect(const std::string& body, const std::string& name, std::string& select, std::size_t& afterName) {
  std::size_t position = 0;
  std::string tag;
  while (ScanTag(body, "<select ", {"</select>"}, position, tag)) {
    std::size_t at = 0;
    if (EqualIgnoringCase(Attribute(tag, "name=", at), name)) {
      select = tag;
      afterName = at;
      return true;
    }
  }
  return false;
}
}  // namespace

bool ScanTag(const std::string& text, const std::string& startMarker, const std::vector<std::string>& endMarkers,
             std::size_t& position, std::string& found) {
  found.clear();
  const std::size_t marker = FindIgnoringCase(text, startMarker, position);
  if (marker == std::string::npos) return false;
  const std::size_t start = marker + startMarker.size();
  bool inTag = true, inDouble = false, inSingle = false;
  std::size_t at = start;
  for (; at < text.size(); ++at) {
    // End markers are tested only outside quoted values or between tags, and before the character
    // is consumed. For `title="a>b">` the ">" inside the quotes does not end the scan, but the one
    // after does.
    if ((!inDouble && !inSingle) || !inTag) {
      const bool ends = std::any_of(endMarkers.begin(), endMarkers.end(),
                                    [&](const std::string& end) { return StartsWithIgnoringCase(text, at, end); });
      if (ends) break;
    }
    const char c = text[at];
    if (inTag) {
      if (c == '"') inDouble = !inDouble;
      else if (c == '\'') inSingle = !inSingle;
      else if (c == '>' && !inDouble && !inSingle) inTag = false;
    } else if (c == '<') {
      inTag = true;
    }
  }
  // `position` lands one past the end marker's first character, or one past the text's end when no
  // marker was met.
  position = at + 1;
  found = DecodeEntities(TightEquals(TrimBlanks(text.substr(start, at - start))));
  return true;
}

std::string ScanTag(const std::string& text, const std::string& startMarker, const std::vector<std::string>& endMarkers,
                    std::size_t& position) {
  std::string found;
  ScanTag(text, startMarker, endMarkers, position, found);
  return found;
}

std::string DecodeEntities(const std::string& text) {
  std::string out = text;
  const std::pair<const char*, const char*> named[] = {{"&amp;", "&"}, {"&quot;", "\""}, {"&lt;", "<"},
                                                       {"&gt;", ">"},  {"&nbsp;", " "},  {"&apos;", "'"}};
  // The named entities are replaced one kind after another, each pass running over the previous
  // pass's output.
  for (const auto& [entity, plain] : named) {
    std::string next;
    const std::string e = entity;
    for (std::size_t at = 0;;) {
      const std::size_t found = out.find(e, at);
      if (found == std::string::npos) {
        next += out.substr(at);
        break;
      }
      next += out.substr(at, found - at) + plain;
      at = found + e.size();
    }
    out = next;
  }
  std::string decoded;
  for (std::size_t at = 0; at < out.size();) {
    if (out.compare(at, 2, "&#") == 0) {
      std::size_t digits = at + 2;
      while (digits < out.size() && digits - at < 12 && std::isdigit(static_cast<unsigned char>(out[digits]))) ++digits;
      if (digits > at + 2 && digits < out.size() && out[digits] == ';') {
        // Only the low byte is kept, so "&#321;" gives 321 & 0xFF = 65.
        decoded += static_cast<char>(std::stoul(out.substr(at + 2, digits - at - 2)) & 0xFF);
        at = digits + 1;
        continue;
      }
      decoded += "&#";
      at += 2;
      continue;
    }
    decoded += out[at++];
  }
  return decoded;
}

bool InputValue(const std::string& body, const std::string& name, std::string& value) {
  std::size_t position = 0;
  std::string tag;
  while (ScanTag(body, "<input ", {">", "/>"}, position, tag)) {
    tag = StripTrailingSlash(tag);
    std::size_t at = 0;
    // An input whose name does not match is skipped. The value is searched only after the name
    // attribute, so a value written before the name is not seen.
    if (!EqualIgnoringCase(Attribute(tag, "name=", at), name)) continue;
    const std::string v = Attribute(tag, "value=", at);
    // An input with an empty value does not end the search; a later input of the same name with a
    // value is returned instead. False means no such input had a value.
    if (!v.empty()) {
      value = v;
      return true;
    }
  }
  return false;
}

bool TextAreaValue(const std::string& body, const std::string& name, std::string& value) {
  std::size_t position = 0;
  std::string tag;
  while (ScanTag(body, "<textarea ", {"</textarea>", "/>"}, position, tag)) {
    tag = StripTrailingSlash(tag);
    std::size_t at = 0;
    if (!EqualIgnoringCase(Attribute(tag, "name=", at), name)) continue;
    // The scanned text holds the opening tag's attributes, then ">", then the content, which is
    // returned trimmed.
    const std::size_t close = tag.find('>');
    if (close == std::string::npos) return false;
    value = TrimBlanks(tag.substr(close + 1));
    return true;
  }
  return false;
}

bool SelectedOptionValue(const std::string& body, const std::string& name, std::string& value) {
  std::string select;
  std::size_t position = 0;
  if (!FindSelect(body, name, select, position)) return false;
  value.clear();
  std::string option;
  while (ScanTag(select, "<option ", {"</option>"}, position, option)) {
    // An option counts as selected when "selected" appears anywhere in its scanned text, ignoring
    // case.
    if (FindIgnoringCase(option, "selected", 0) == std::string::npos) continue;
    std::size_t at = 0;
    value = Attribute(option, "value=", at);
    return true;
  }
  // A select with no selected option still yields true, with `value` cleared.
  return true;
}

bool OptionValueByText(const std::string& body, const std::string& name, const std::string& text, std::string& value) {
  std::string select;
  std::size_t position = 0;
  if (!FindSelect(body, name, select, position)) return false;
  std::string option;
  while (ScanTag(select, "<option ", {"</option>"}, position, option)) {
    std::size_t at = 0;
    const std::string optionValue = Attribute(option, "value=", at);
    // The label: after the value attribute, each "&..." word dropped, after the first ">".
    std::string rest = at < option.size() ? option.substr(at) : std::string();
    std::string label;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '&') {
        while (i < rest.size() && rest[i] != ' ') ++i;
        if (i < rest.size()) label += rest[i];
        continue;
      }
      label += rest[i];
    }
    // The attribute read may already have stopped at the tag's ">" (a value last in the tag).
    const std::size_t close = label.find('>');
    // For `value="3" selected>Core`, the attribute read stops at the blank and leaves
    // `selected>Core`, whose label after the ">" is "Core".
    label = TrimBlanks(close == std::string::npos ? label : label.substr(close + 1));
    if (EqualIgnoringCase(label, text)) {
      value = optionValue;
      return true;
    }
  }
  return false;
}

std::string TextAfterMarker(const std::string& body, const std::string& marker, int n) {
  std::size_t at = 0, found = std::string::npos;
  for (int i = 0; i < n; ++i) {
    found = FindIgnoringCase(body, marker, at);
    if (found == std::string::npos) return {};
    at = found + marker.size();
  }
  if (found == std::string::npos) return {};
  // The page text is not entity-decoded here, so in "ixBug=42&amp;x" the number "42" ends at the
  // "&".
  const std::size_t end = body.find_first_of(" \"&'<>\\", at);
  return body.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace dz
