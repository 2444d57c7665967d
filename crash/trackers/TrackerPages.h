#pragma once
// What the three trackers' flows share: searching a page's text, the system's text as
// UTF-8, and running one request.
#include <string>

#include "trackers/Trackers.h"

namespace dz {

bool Contains(const std::string& body, const std::string& what);
bool ContainsIgnoringCase(const std::string& body, const std::string& what);
// Text of the system's character set as UTF-8 (unchanged when that already is UTF-8, or
// when it cannot be converted).
std::string ToUtf8(const std::string& text);
bool Run(THTTPConnectionBase& c, THTTPResponse& response, bool withProgress = false);

}  // namespace dz
