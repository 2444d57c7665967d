// The connection's form-field operations: fields read from the last answer's page.
#include <algorithm>
#include <cctype>

#include "trackers/HtmlScan.h"
#include "transport/HttpConnection.h"
#include "trackers/Trackers.h"
#include "platform/Text.h"

namespace dz {

namespace {
// Returns the text before the first "="; a line with no "=" is all name.
std::string NameOf(const std::string& line) { return line.substr(0, line.find('=')); }
}  // namespace

// For version "2.0", class "Foo" and identifier "12" this gives "[v2.0 - 1]: Foo (12)". The " - 1"
// is the counter that AddCounterField raises.
std::string TrackerTitle(const std::string& version, const std::string& className, const std::string& identifier) {
  return "[v" + version + " - 1]: " + className + " (" + identifier + ")";
}

// Returns the title's tail, so a search matches titles built by TrackerTitle for the same failure.
std::string TrackerSearchText(const std::string& className, const std::string& identifier) {
  return className + " (" + identifier + ")";
}

// Nothing is added when the page has no such input, or only inputs with empty values.
void THTTPConnectionBase::AddInputField(const std::string& name) {
  std::string value;
  if (InputValue(response_.Body, name, value)) AddField(name, value);
}

void THTTPConnectionBase::AddTextAreaField(const std::string& name) {
  std::string value;
  if (TextAreaValue(response_.Body, name, value)) AddField(name, value);
}

// Falls back to an input of the same name when the page has no such select. A select with nothing
// selected adds an empty field.
void THTTPConnectionBase::AddSelectField(const std::string& name) {
  std::string value;
  if (SelectedOptionValue(response_.Body, name, value)) AddField(name, value);
  else AddInputField(name);
}

void THTTPConnectionBase::AddSelectFieldIfSet(const std::string& name) {
  std::string value;
  if (SelectedOptionValue(response_.Body, name, value)) {
    if (!value.empty()) AddField(name, value);
  } else {
    AddInputField(name);
  }
}

void THTTPConnectionBase::AddOptionField(const std::string& name, const std::string& text) {
  std::string value;
  if (OptionValueByText(response_.Body, name, text, value) || SelectedOptionValue(response_.Body, name, value))
    AddField(name, value);
}

// Trace: "[v2.0 - 7]: Foo (12)" gives the counter "7", which is replaced by "8". A title without "
// - ", or with a non-digit counter, is posted unchanged. Fewer than ten digits keep stol in range.
// Once the counter is 9999 or more, nothing is added and false is returned.
bool THTTPConnectionBase::AddCounterField(const std::string& name) {
  std::string value;
  InputValue(response_.Body, name, value);
  const std::size_t dash = value.find(" - ");
  if (dash != std::string::npos) {
    const std::size_t start = dash + 3;
    const std::size_t end = std::min(value.find(']', start), value.size());
    const std::string counter = value.substr(start, end - start);
    const bool number = !counter.empty() && counter.size() < 10 &&
                        std::all_of(counter.begin(), counter.end(), [](unsigned char c) { return std::isdigit(c); });
    if (number) {
      const long count = std::stol(counter);
      if (count >= 9999) return false;
      value.replace(start, end - start, std::to_string(count + 1));
    }
  }
  AddField(name, value);
  return true;
}

void THTTPConnectionBase::AddTitleField(const std::string& name, const std::string& version,
                                        const std::string& className, const std::string& identifier) {
  AddField(name, TrackerTitle(version, className, identifier));
}

void THTTPConnectionBase::AddSearchField(const std::string& name, const std::string& className,
                                         const std::string& identifier) {
  AddField(name, TrackerSearchText(className, identifier));
}

void THTTPConnectionBase::AddCustomFields(const TLines& list) {
  // The last four lines are never posted: SendTrackerReport appends its four internal lines last.
  // A list of fewer than five lines adds nothing.
  if (list.size() < 5) return;
  for (std::size_t i = 0; i + 4 < list.size(); ++i) {
    const std::string name = NameOf(list[i]);
    // Each line replaces the first field already added under its name.
    RemoveField(name);
    fields_.push_back(list[i]);
  }
}

std::string THTTPConnectionBase::JoinComment(const std::string& message, const std::string& steps) {
  return steps.empty() ? message : message + "\r\n\r\n---\r\n\r\n" + steps;
}

bool THTTPConnectionBase::PageIs(const std::string& page, const std::string& wanted, const std::string& unwanted) const {
  // An empty page or wanted text skips that check. Names and texts are compared ignoring case, and
  // the unwanted text must be absent.
  if (!page.empty() && AsciiLower(page) != AsciiLower(response_.PageName)) return false;
  const std::string body = AsciiLower(response_.Body);
  if (!wanted.empty() && body.find(AsciiLower(wanted)) == std::string::npos) return false;
  if (!unwanted.empty()) return body.find(AsciiLower(unwanted)) == std::string::npos;
  return true;
}

bool THTTPConnectionBase::FieldValue(const std::string& name, std::string& value) const {
  for (const std::string& line : fields_)
    if (NameOf(line) == name) {
      // The value follows "name="; a bare name gives an empty value.
      value = line.substr(std::min(line.size(), name.size() + 1));
      return true;
    }
  return false;
}

void THTTPConnectionBase::RemoveField(const std::string& name) {
  const auto found = std::find_if(fields_.begin(), fields_.end(), [&](const std::string& l) { return NameOf(l) == name; });
  // Only the first field of that name is removed.
  if (found != fields_.end()) fields_.erase(found);
}

}  // namespace dz
