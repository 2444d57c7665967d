#include "dialogs/ReportListRows.h"

namespace dz {

namespace {
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

void TReportListRows::Add(std::vector<std::string> cells, std::string headerText, bool isGroup, int colourClass,
                          int icon) {
  TReportListRow row;
  row.Cells = std::move(cells);
  row.HeaderText = std::move(headerText);
  row.IsGroup = isGroup;
  row.ColourClass = colourClass;
  row.Icon = icon;
  row.Separator = !isGroup;
  for (const std::string& cell : row.Cells)
    if (!Blank(cell)) row.Separator = false;
  // A header opens a level, a separator closes them all; rows two levels deep are indented.
  if (row.IsGroup) ++level_;
  else if (row.Separator) level_ = 0;
  if (!row.Separator && level_ >= 2) {
    if (row.Cells.empty()) row.Cells.emplace_back();
    row.Cells.front() = indentText_ + row.Cells.front();
    row.IndentSteps = 1;
  }
  row.Parent = lastParent_;
  rows_.push_back(std::move(row));
  lastParent_ = rows_.back().Separator ? -1 : static_cast<int>(rows_.size()) - 1;
}

std::vector<int> TReportListRows::Shown() const {
  std::vector<int> shown;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Visible) shown.push_back(static_cast<int>(i));
  return shown;
}

bool TReportListRows::ClickHitsSign(int row, int x, int y) const {
  const std::vector<int> shown = Shown();
  if (row < 0 || row >= static_cast<int>(shown.size())) return false;
  const TReportListRow& r = rows_[static_cast<std::size_t>(shown[static_cast<std::size_t>(row)])];
  if (!r.IsGroup) return false;
  const int s = r.Parent < 0 ? 0 : step_;
  return x >= s + 2 && x <= s + 12 && y > 1 && y < 13;
}

void TReportListRows::Toggle(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[static_cast<std::size_t>(row)].IsGroup) return;
  TReportListRow& header = rows_[static_cast<std::size_t>(row)];
  header.Expanded = !header.Expanded;
  // Up to the next separator every row follows the header; shown again, a closed nested
  // header keeps its own rows (and those after it) as they were.
  for (std::size_t i = static_cast<std::size_t>(row) + 1; i < rows_.size() && !rows_[i].Separator; ++i) {
    rows_[i].Visible = header.Expanded;
    if (rows_[i].Visible && rows_[i].IsGroup && !rows_[i].Expanded) break;
  }
}

}  // namespace dz
