#pragma once
// The linker's detailed map file, parsed once from memory: each item is reported
// through a virtual operation, for a subclass to keep what it needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

// "SSSS:OOOOOOOO" of a map file: segment number and offset in it.
struct TMapAddress {
  std::uint16_t segment = 0;
  std::uint32_t offset = 0;
};

class TDZAbstractMapParser {
 public:
  explicit TDZAbstractMapParser(std::string text) : text_(std::move(text)) {}
  virtual ~TDZAbstractMapParser() = default;

  // Runs over the text once, in order: segment classes, detailed segments, publics by
  // name, publics by value, line numbers. A section whose header is missing is skipped.
  void Parse();

  // Units whose line numbers go backwards (the linker's ordering fault); noted only.
  const std::vector<std::string>& LinkerBugUnits() const { return linkerBugUnits_; }

 protected:
  virtual void OnSegmentClass(TMapAddress start, std::uint32_t length, const std::string& name,
                              const std::string& className) = 0;
  virtual void OnSegment(TMapAddress start, std::uint32_t length, const std::string& unitName,
                         const std::string& className) = 0;
  virtual void OnPublicByName(TMapAddress address, const std::string& name) = 0;
  virtual void OnPublicByValue(TMapAddress address, const std::string& name) = 0;
  virtual void OnLineUnit(const std::string& unitName, const std::string& fileName) = 0;
  virtual void OnLine(std::uint32_t line, TMapAddress address) = 0;

 private:
  // Positions the cursor after the first line (from the cursor on) holding `words` in
  // this order; false (cursor unchanged) when there is none.
  bool FindHeader(std::initializer_list<std::string_view> words);
  // Steps over blanks and line ends; whether an item (a digit) follows.
  bool AtItem();
  std::string_view RestOfLine() const;
  void NextLine();

  void ParseSegmentClasses();
  void ParseSegments();
  void ParsePublics(bool byValue);
  void ParseLineNumbers();

  std::string text_;
  std::size_t pos_ = 0;
  std::vector<std::string> linkerBugUnits_;
};

// Item fields of one line, read from the front of `rest` (which they advance).
namespace mapfields {
bool Address(std::string_view& rest, TMapAddress& out);
bool Hex(std::string_view& rest, std::uint32_t& out);
bool Decimal(std::string_view& rest, std::uint32_t& out);
// A text: up to a blank, "(" or the end; one beginning with "(" is what lies inside the
// matching ")".
std::string Text(std::string_view& rest);
void SkipBlanks(std::string_view& rest);
}  // namespace mapfields

}  // namespace dz
