#pragma once
// The table form shared by the call-stack, modules and processes sections.
#include <string>
#include <vector>

#include "capture/options/ModuleOptions.h"
#include "dialogs/protocol/DialogProtocol.h"
#include "report/ReportSnapshot.h"

namespace dz {

// Cell text of a name, description, version or path: CR, LF and "|" become "?".
std::string CellText(const std::string& text);

class TTableWriter {
 public:
  TTableWriter(std::vector<std::string> captions, std::vector<std::size_t> minimumWidths);
  // Widths grow to the longest cell; call for every row before writing.
  void Measure(const std::vector<std::string>& cells);
  std::size_t RowLength() const;
  std::size_t Width(std::size_t column) const { return widths_.at(column); }
  std::string Border() const;
  std::string Row(const std::vector<std::string>& cells) const;
  // "|" + text padded (or cut) to the inside of the table + "|" + CR LF.
  std::string FullWidthRow(const std::string& text) const;
  std::string Head(const std::string& caption) const;

 private:
  std::vector<std::string> captions_;
  std::vector<std::size_t> widths_;
};

std::string CallStackSection(const TReportSnapshot& s, const TVaviroModuleOptions& o);
std::string ModulesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o);
// The rows of the detailed dialog's list pages: the same entries, groups and cells as the
// sections above, with the group headers, colour classes and icons the list draws.
std::vector<TDialogListRow> CallStackListRows(const TReportSnapshot& s, const TVaviroModuleOptions& o);
std::vector<TDialogListRow> ModuleListRows(const TReportSnapshot& s);
std::vector<TDialogListRow> ProcessListRows(const TReportSnapshot& s);

std::string ProcessesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o);
// A section heading without a table: caption, ":" and a rule one longer than the caption.
std::string ReducedSection(const std::string& caption);

}  // namespace dz
