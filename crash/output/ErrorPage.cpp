/*
 * Builds the HTML error page for a failed request. The text is escaped, the OK button markup is
 * added when asked for, and the result replaces the tag in the template (or in the default one). A
 * title is put in front when the template lacks one, and a comment carrying a 32-bit identifier
 * ends the page. The options overload draws the identifier at random and stores that comment under
 * a mutex, and LastPageIdentifier returns it.
 */
#include "output/ErrorPage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/Text.h"

namespace dz {

const char* const OkButtonMarkup =
    "<br><input type=button value=\"Ok\" OnClick=\"history.go(-1)\" "
    "style=\"width:75;height:25;z-index:100;font-style:normal;font-size:10pt;text-decoration:none;\">";

namespace {
constexpr const char* Tag = "<%HTML_TAG%>";

std::mutex identifierLock;
std::string& LastIdentifierText() {
  static std::string& text = *new std::string;  // never destroyed: failures may come during exit
  return text;
}

std::size_t FindNoCase(const std::string& text, const std::string& needle) {
  return AsciiLower(text).find(AsciiLower(needle));
}

// Runs of control characters as one space, then trimmed: empty for a template of blanks.
bool BlankTemplate(const std::string& t) {
  // Also true for an empty template, which therefore gets the default one.
  return std::all_of(t.begin(), t.end(), [](unsigned char c) { return c <= ' '; });
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that itself contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

bool ContainsNoCase(const std::string& text, const std::string& needle) {
  return FindNoCase(text, needle) != std::string::npos;
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#039;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
      // Only pairs are converted: three spaces give "&nbsp;&nbsp;" and one plain space.
      out += "&nbsp;&nbsp;";
      ++i;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<br>\r\n";
      ++i;
    } else
      out += c;
  }
  return out;
}

std::string GenerateErrorPage(const std::string& text, bool addOkButton, const std::string& templateText,
                              const std::string& title, std::uint32_t identifier) {
  std::string body = HtmlEscape(text);
  if (addOkButton) body += OkButtonMarkup;
  std::string page = BlankTemplate(templateText) ? std::string(DefaultWebPageTemplate) : templateText;
  // Only the first tag, found in any case, is rewritten to the exact spelling (12 characters),
  // because ReplaceAll matches case-sensitively.
  if (const std::size_t tag = FindNoCase(page, Tag); tag != std::string::npos) page.replace(tag, 12, Tag);
  const std::size_t open = FindNoCase(page, "<title>"), close = FindNoCase(page, "</title>");
  // The title text may carry expanded variables (the failure's message among them).
  if (open == std::string::npos || close == std::string::npos || close < open)
    page = "<title>" + HtmlEscape(title) + "</title>" + page;
  ReplaceAll(page, Tag, body);
  char comment[40];
  // "%08X" pads to eight uppercase hex digits, so 0x1A2B gives "00001A2B"; the comment takes 31
  // characters, within the 40.
  std::snprintf(comment, sizeof comment, "<!-- DidaziZez ID: %08X -->", identifier);
  return page + comment;
}

std::string GenerateErrorPage(const std::string& text, bool addOkButton, const TVaviroModuleOptions& o) {
  std::random_device random;
  const std::uint32_t identifier = random();
  std::string page = GenerateErrorPage(text, addOkButton, o.WebPageTemplate(), o.GetText(3), identifier);
  std::lock_guard<std::mutex> guard(identifierLock);
  // rfind locates the comment appended last, even when the text or template holds the same prefix
  // earlier.
  LastIdentifierText() = page.substr(page.rfind("<!-- DidaziZez ID: "));
  return page;
}

std::string LastPageIdentifier() {
  std::lock_guard<std::mutex> guard(identifierLock);
  return LastIdentifierText();
}

}  // namespace dz
