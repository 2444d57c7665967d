#pragma once
// Answering the request of a web-server program with the error page: through standard
// output (CGI), the output file the server reads (WinCGI) or the server's extension
// control block (ISAPI).
#include <string>

#include "capture/options/ModuleOptions.h"
#include "output/IsapiRequest.h"

namespace dz {

// The status of an error page: the request failed, whatever the page says.
inline constexpr const char* ErrorPageStatus = "500 Error";

enum class TWebChannel { None, Isapi, Cgi, WinCgi };
// The channel of this program, tested in the order ISAPI, CGI, WinCGI.
TWebChannel CurrentWebChannel();

// "Status: 500 Error" (with `statusLine`), the content type and length, and the end
// of the headers.
std::string ErrorPageHeaders(std::size_t pageLength, bool statusLine);

// Each channel; false (with a warning) when the page could not be written.
// CGI: headers and page when the response has not begun on `fd`, else the page alone
// (after ending the program's own headers when they were left open).
bool SendCgiErrorPage(const std::string& page, int fd = 1);
// WinCGI: headers and page make up the whole output file.
bool SendWinCgiErrorPage(const std::string& page, const std::string& outputFile);
// ISAPI: status code, status text and headers through the server's support function,
// then the page through its write function.
bool SendIsapiErrorPage(const std::string& page, TExtensionControlBlock* ecb);

// Through this program's channel; false when it has none or the write failed.
bool SendErrorPage(const std::string& page);

// The header text and `text` as an error page with the OK button, sent through this
// program's channel. False when the program is no web application or sending failed.
bool ShowWebError(const TVaviroModuleOptions& o, const std::string& text);

}  // namespace dz
