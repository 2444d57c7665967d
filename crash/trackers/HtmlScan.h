#pragma once
// Reading the pages of a tracker's web interface: tags found by a start marker and ended
// outside quotes, entities decoded, and the values of inputs, text areas and selects.
// Safe for any bytes a server sends: nothing is read outside the text, unclosed tags and
// quotes end at the text's end.
#include <cstddef>
#include <string>
#include <vector>

namespace dz {

// The text after `startMarker` (found from `position` on, ignoring case) up to the first
// end marker outside quotes, trimmed, blanks around "=" removed, entities decoded;
// `position` moves past it. Empty with `position` unchanged when the marker is missing.
std::string ScanTag(const std::string& text, const std::string& startMarker, const std::vector<std::string>& endMarkers,
                    std::size_t& position);
// The same, telling whether the marker was found.
bool ScanTag(const std::string& text, const std::string& startMarker, const std::vector<std::string>& endMarkers,
             std::size_t& position, std::string& found);

std::string DecodeEntities(const std::string& text);

bool InputValue(const std::string& body, const std::string& name, std::string& value);
bool TextAreaValue(const std::string& body, const std::string& name, std::string& value);
bool SelectedOptionValue(const std::string& body, const std::string& name, std::string& value);
bool OptionValueByText(const std::string& body, const std::string& name, const std::string& text, std::string& value);
// The text after the n-th occurrence of `marker` (ignoring case) up to a blank, quote,
// "&", "<", ">" or "\".
std::string TextAfterMarker(const std::string& body, const std::string& marker, int n);

}  // namespace dz
