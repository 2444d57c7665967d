/*
 * Parses a text map file in one forward pass over text_, with pos_ as the cursor every step
 * shares. Parse looks for the section headers in a fixed order: segment classes, detailed
 * segments, publics by name, publics by value, then line numbers. Because FindHeader searches only
 * from pos_ onward, a section placed before the one Parse looks for first is not found. A
 * section's items are the lines that start with a digit. The mapfields helpers consume fields from
 * a string_view, and each parsed item goes to an On* callback. Item lines that do not parse are
 * skipped without ending the section.
 */
#include "capture/modules/debuginfo/MapParser.h"

#include <cctype>

namespace dz {

namespace mapfields {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void SkipBlanks(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

// On failure `rest` is left as it was, because the digits are only removed after the whole number
// has been accepted.
bool Hex(std::string_view& rest, std::uint32_t& out) {
  SkipBlanks(rest);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && HexDigit(rest[digits]) >= 0) {
    value = (value << 4) | static_cast<std::uint64_t>(HexDigit(rest[digits]));
    // The check runs after each digit, so a ninth significant digit fails while leading zeros
    // never do.
    if (value > 0xFFFFFFFFu) return false;
    ++digits;
  }
  if (digits == 0) return false;
  rest.remove_prefix(digits);
  // A trailing H or h suffix is consumed, so "0001H:00A4" and "0001:00A4" read the same.
  if (!rest.empty() && (rest.front() == 'H' || rest.front() == 'h')) rest.remove_prefix(1);
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool Decimal(std::string_view& rest, std::uint32_t& out) {
  SkipBlanks(rest);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
    value = value * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
    if (value > 0xFFFFFFFFu) return false;
    ++digits;
  }
  if (digits == 0) return false;
  rest.remove_prefix(digits);
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool Address(std::string_view& rest, TMapAddress& out) {
  std::uint32_t segment = 0, offset = 0;
  // The colon must follow the segment (or its H) directly, with no blank between. On failure
  // `rest` may already be partly consumed, but every caller drops the line in that case.
  if (!Hex(rest, segment) || segment > 0xFFFF || rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  if (!Hex(rest, offset)) return false;
  out = {static_cast<std::uint16_t>(segment), offset};
  return true;
}

std::string Text(std::string_view& rest) {
  SkipBlanks(rest);
  if (!rest.empty() && rest.front() == '(') {
    // Nested parentheses are kept: "(a(b)c) x" yields "a(b)c" and leaves " x". The first ')' can
    // only come at index 1 or later, so `i - 1` cannot wrap.
    int depth = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') ++depth;
      if (rest[i] == ')' && --depth == 0) {
        std::string inside(rest.substr(1, i - 1));
        rest.remove_prefix(i + 1);
        return inside;
      }
    }
    std::string inside(rest.substr(1));  // no matching ")": up to the end of the line
    rest = {};
    return inside;
  }
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != '(') ++end;
  std::string text(rest.substr(0, end));
  rest.remove_prefix(end);
  return text;
}
}  // namespace mapfields

using namespace mapfields;

std::string_view TDZAbstractMapParser::RestOfLine() const {
  // Stops at '\r' as well, so lines ending in CRLF give their fields without the carriage return.
  const std::size_t end = text_.find_first_of("\r\n", pos_);
  return std::string_view(text_).substr(pos_, (end == std::string::npos ? text_.size() : end) - pos_);
}

void TDZAbstractMapParser::NextLine() {
  const std::size_t end = text_.find('\n', pos_);
  pos_ = end == std::string::npos ? text_.size() : end + 1;
}

bool TDZAbstractMapParser::FindHeader(std::initializer_list<std::string_view> words) {
  for (std::size_t line = pos_; line < text_.size();) {
    std::size_t end = text_.find('\n', line);
    if (end == std::string::npos) end = text_.size();
    const std::string_view text = std::string_view(text_).substr(line, end - line);
    std::size_t at = 0;
    bool all = true;
    for (std::string_view word : words) {
      // The words must appear in order on one line, each after the end of the previous one. They
      // match as substrings, so "Name" also matches inside "Names".
      const std::size_t found = text.find(word, at);
      if (found == std::string_view::npos) {
        all = false;
        break;
      }
      at = found + word.size();
    }
    if (all) {
      // On success the cursor moves past the header line. On failure pos_ is left unchanged.
      pos_ = end < text_.size() ? end + 1 : end;
      return true;
    }
    line = end + 1;
  }
  return false;
}

bool TDZAbstractMapParser::AtItem() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]));
}

void TDZAbstractMapParser::Parse() {
  pos_ = 0;
  ParseSegmentClasses();
  ParseSegments();
  ParsePublics(false);
  ParsePublics(true);
  ParseLineNumbers();
}

void TDZAbstractMapParser::ParseSegmentClasses() {
  if (!FindHeader({"Start", "Length", "Name", "Class"})) return;
  for (; AtItem(); NextLine()) {
    std::string_view rest = RestOfLine();
    TMapAddress start;
    std::uint32_t length = 0;
    if (!Address(rest, start) || !Hex(rest, length)) continue;
    const std::string name = Text(rest);
    // The name is read in its own statement because the order in which function arguments are
    // evaluated is unspecified: otherwise the class could be taken from `rest` first.
    OnSegmentClass(start, length, name, Text(rest));
  }
}

void TDZAbstractMapParser::ParseSegments() {
  if (!FindHeader({"Detailed", "map", "of", "segments"})) return;
  for (; AtItem(); NextLine()) {
    std::string_view rest = RestOfLine();
    TMapAddress start;
    std::uint32_t length = 0;
    if (!Address(rest, start) || !Hex(rest, length)) continue;
    std::string className, unitName;
    // Each key is searched for in the whole remainder and parsed from its own copy, so "C=" and
    // "M=" may come in either order, and a missing one leaves its name empty.
    if (const std::size_t c = rest.find("C="); c != std::string_view::npos) {
      std::string_view value = rest.substr(c + 2);
      className = Text(value);
    }
    if (const std::size_t m = rest.find("M="); m != std::string_view::npos) {
      std::string_view value = rest.substr(m + 2);
      unitName = Text(value);
    }
    OnSegment(start, length, unitName, className);
  }
}

void TDZAbstractMapParser::ParsePublics(bool byValue) {
  if (!FindHeader({"Address", "Publics", "by", byValue ? "Value" : "Name"})) return;
  for (; AtItem(); NextLine()) {
    std::string_view rest = RestOfLine();
    TMapAddress address;
    if (!Address(rest, address)) continue;
    const std::string name = Text(rest);
    byValue ? OnPublicByValue(address, name) : OnPublicByName(address, name);
  }
}

void TDZAbstractMapParser::ParseLineNumbers() {
  static constexpr std::string_view Intro = "Line numbers for";
  // Every later line is checked for the intro, so each unit's block is parsed in turn until the
  // end of the text.
  while (pos_ < text_.size()) {
    std::string_view line = RestOfLine();
    SkipBlanks(line);
    if (line.substr(0, Intro.size()) != Intro) {
      NextLine();
      continue;
    }
    line.remove_prefix(Intro.size());
    const std::string unit = Text(line);
    const std::size_t paren = line.find('(');
    // The file field exists only when a '(' follows the unit name. Text then returns what is
    // inside it, and otherwise an empty name.
    std::string_view fileField = paren == std::string_view::npos ? std::string_view() : line.substr(paren);
    OnLineUnit(unit, Text(fileField));
    NextLine();
    // Pairs of line number and address, over as many lines as they take.
    std::uint32_t previous = 0;
    bool first = true, fault = false;
    while (AtItem()) {
      std::string_view rest = RestOfLine();
      const std::size_t lineStart = pos_;
      while (true) {
        std::uint32_t number = 0;
        TMapAddress address;
        SkipBlanks(rest);
        if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) break;
        // A malformed pair ends only the current line. The following lines of the block are still
        // read.
        if (!Decimal(rest, number) || !Address(rest, address)) break;
        // Only offsets are compared, not segments. For example, 0x1200 followed by 0x1100 marks
        // the unit, and the unit is added to linkerBugUnits_ once, after its block.
        if (!first && address.offset < previous) fault = true;
        previous = address.offset;
        first = false;
        OnLine(number, address);
      }
      pos_ = lineStart;
      NextLine();
    }
    if (fault) linkerBugUnits_.push_back(unit);
  }
}

}  // namespace dz
