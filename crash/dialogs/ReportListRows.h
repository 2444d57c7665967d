#pragma once
// The rows of one report list (the call stack, modules and processes pages): every row is
// kept, also those of collapsed groups that the list does not show; group headers open and
// close the rows up to the next separator (a row whose cells are all blank).
#include <string>
#include <vector>

namespace dz {

struct TReportListRow {
  std::vector<std::string> Cells;  // column 0 first
  std::string HeaderText;          // what a group header shows
  int Icon = -1;                   // 0 library, 1 package, 2 framework, 3 unit; -1 none
  int IndentSteps = 0;             // 0 or 1
  int ColourClass = 0;             // a header's colour: 0 grey (indented a step), 1 navy, 3 maroon
  bool IsGroup = false;
  bool Expanded = true;
  bool Separator = false;
  bool Visible = true;
  int Parent = -1;  // the row added before it, back to the last separator (its group's header leads the chain)
};

class TReportListRows {
 public:
  // `indentText`: spaces at least 14 pixels wide in the list's font; `step` their width.
  TReportListRows(std::string indentText, int step) : indentText_(std::move(indentText)), step_(step) {}

  void Add(std::vector<std::string> cells, std::string headerText, bool isGroup, int colourClass, int icon);
  const std::vector<TReportListRow>& Rows() const { return rows_; }
  // The rows the list shows, in order (indices into Rows()).
  std::vector<int> Shown() const;

  // Whether a click at (x, y), relative to the shown row `row`, hits a group header's sign.
  bool ClickHitsSign(int row, int x, int y) const;
  // Opens or closes the group header `row` (an index into Rows()); other rows are left alone.
  void Toggle(int row);

  int Step() const { return step_; }

 private:
  std::vector<TReportListRow> rows_;
  std::string indentText_;
  int step_;
  int level_ = 0;
  int lastParent_ = -1;
};

}  // namespace dz
