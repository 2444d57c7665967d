#pragma once
// The HTML error page a web-server program answers a failed request with: the text
// escaped so that nothing in it becomes markup, placed in the page template, and
// marked with an identifier comment.
#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

// The button that takes the browser back to the previous page.
extern const char* const OkButtonMarkup;

// "&", quotes, "<" and ">" as entities, each pair of spaces as two "&nbsp;", each
// CR LF as "<br>" + CR LF.
std::string HtmlEscape(const std::string& text);

// The page for `text` (escaped here), with the OK button when `addOkButton`, in the
// template `templateText` (the default template when it holds nothing but blanks and
// control characters); `title` goes in front when the template has no title of its
// own; `identifier` is the 32-bit number of the identifier comment at its end.
std::string GenerateErrorPage(const std::string& text, bool addOkButton, const std::string& templateText,
                              const std::string& title, std::uint32_t identifier);
// The same with the options' template and title (text 3) and a random identifier,
// which is kept as the last page identifier.
std::string GenerateErrorPage(const std::string& text, bool addOkButton, const TVaviroModuleOptions& o);

// The identifier comment of the last page made; empty before the first.
std::string LastPageIdentifier();

// `needle` in `text` without regard to case.
bool ContainsNoCase(const std::string& text, const std::string& needle);

}  // namespace dz
