#pragma once
// The builder of a numbered report section: group headers, item lines whose numbers
// survive hidden items, and the passes that drop empty groups and align the colons.
#include <string>
#include <vector>

namespace dz {

class TLogItem {
 public:
  explicit TLogItem(unsigned firstHeaderNumber = 0) : FirstHeaderNumber(firstHeaderNumber) { Reset(); }

  std::string SectionText;
  int HeaderNumber = 0;
  int ItemNumber = 0;
  unsigned FirstHeaderNumber;

  void Reset();
  void AddHeader(const std::string& caption);
  void AddItem(const std::string& caption, const std::string& value, bool visible);
  // The section with empty groups dropped, colons aligned and rules fitted; ends with CR LF.
  std::string BuildText() const;
};

// Lines split at CR LF (a lone CR or LF also ends a line).
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace dz
