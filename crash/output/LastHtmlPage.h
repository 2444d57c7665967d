#pragma once
// What a CGI program has written to its standard output: the page it was answering
// with (for delivery to attach as "LastHTMLPage.html") and whether its response has
// begun, so that an error page is sent with headers only when none went out yet.
#include <cstddef>
#include <string>

namespace dz {

// Kept for the first bytes of a response; what comes after is not kept.
constexpr std::size_t LastHtmlPageLimit = 1024 * 1024;

// Called by the standard-output hooks for every write the program makes; only writes
// to standard output (descriptor 1) are kept, and none while an error page is sent.
void CaptureLastHtmlPage(int fd, const void* bytes, std::size_t count);
// The hooks are in place: what this record says about standard output can be trusted.
void SetStandardOutputWatched(bool watched);
bool StandardOutputWatched();

// The bytes written to standard output so far (at most LastHtmlPageLimit); empty
// when its lock cannot be had in a short time (a writer failed while holding it).
std::string LastHtmlPage();

struct TResponseState {
  bool Begun = false;         // bytes went out on standard output
  bool HeadersEnded = false;  // among them the empty line after the headers
};
TResponseState ResponseState();

// While one exists, the error page's own writes are not taken as the program's page.
class TSendingErrorPage {
 public:
  TSendingErrorPage();
  ~TSendingErrorPage();
  TSendingErrorPage(const TSendingErrorPage&) = delete;
  TSendingErrorPage& operator=(const TSendingErrorPage&) = delete;
};
bool SendingErrorPage();

// Forgets everything kept (for tests).
void ResetLastHtmlPage();

}  // namespace dz
