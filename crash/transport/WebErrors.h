#pragma once
// The web channel's error codes: the 12000-range codes and texts the reports and the
// program's handlers know, and how the HTTP library's (libcurl's) failures map to them.
#include <string>

namespace dz {

// The English text of a code of the table; empty for any other code.
std::string WebErrorText(int code);

// A libcurl failure (its code and its error text) as a code of the table; the generic
// internal error (12004) when the table has no counterpart, and `hasCounterpart` false:
// the caller then reports curl's own text.
int WebErrorCodeOfCurl(int curlCode, const std::string& curlText, bool* hasCounterpart = nullptr);

}  // namespace dz
