/*
 * Renders the report's tables and the matching rows of the detailed dialog. TTableWriter starts
 * its column widths from captions and minimums, and Measure only ever widens them. Row cuts each
 * cell to its width, so every row must be measured before the first one is written.
 * CallStackSection and CallStackListRows walk the same filtered stack entries and split them into
 * thread and leak blocks with StartsBlock. Without the modules-and-processes option,
 * ModulesSection and ProcessesSection give only a captioned empty section. The list-row functions
 * reuse the cell builders of the text tables.
 */
#include "report/ReportTables.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "capture/modules/ModulesList.h"
#include "platform/Modules.h"
#include "report/ReportFormats.h"

namespace dz {

namespace {
const char* const CrLf = "\r\n";


std::string Caption(const TVaviroModuleOptions& o, int index) { return o.GetText(index); }
}  // namespace

std::string CellText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '|') c = '?';
  return out;
}

std::string ReducedSection(const std::string& caption) {
  // "Modules" gives "Modules:", eight dashes and a blank line.
  return caption + ":" + CrLf + std::string(caption.size() + 1, '-') + CrLf + CrLf;
}

TTableWriter::TTableWriter(std::vector<std::string> captions, std::vector<std::size_t> minimumWidths)
    : captions_(std::move(captions)) {
  // Each width is the larger of the caption length and the minimum given for that column, if any.
  for (std::size_t i = 0; i < captions_.size(); ++i)
    widths_.push_back(std::max(captions_[i].size(), i < minimumWidths.size() ? minimumWidths[i] : 0));
}

void TTableWriter::Measure(const std::vector<std::string>& cells) {
  // Cells beyond the last column are ignored.
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) widths_[i] = std::max(widths_[i], cells[i].size());
}

std::size_t TTableWriter::RowLength() const {
  // One bar per column plus the leading one: widths 8 and 5 give 8 + 5 + 3 = 16.
  std::size_t length = widths_.size() + 1;
  for (std::size_t w : widths_) length += w;
  return length;
}

std::string TTableWriter::Border() const { return std::string(RowLength(), '-') + CrLf; }

std::string TTableWriter::Row(const std::vector<std::string>& cells) const {
  std::string row = "|";
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    // Longer cells are cut to the column width, and missing cells become blanks.
    std::string cell = i < cells.size() ? cells[i].substr(0, widths_[i]) : std::string();
    row += cell + std::string(widths_[i] - cell.size(), ' ') + "|";
  }
  return row + CrLf;
}

std::string TTableWriter::FullWidthRow(const std::string& text) const {
  // The text spans the whole row between the two outer bars, across the column bars.
  const std::size_t inside = RowLength() - 2;
  const std::string cut = text.substr(0, inside);
  return "|" + cut + std::string(inside - cut.size(), ' ') + "|" + CrLf;
}

std::string TTableWriter::Head(const std::string& caption) const {
  return caption + ":" + CrLf + Border() + Row(captions_) + Border();
}

namespace {
bool Listed(const TStackEntry& e, const TVaviroModuleOptions& o) {
  switch (e.Kind) {
    // Line entries are always listed, two other kinds only with their stack options, and every
    // other kind never.
    case TEntryKind::Line: return true;
    case TEntryKind::UnitNoLine: return o.StackOptions().Contains(TStackOption::ListNoLineEntries);
    case TEntryKind::RoutineOnly: return o.StackOptions().Contains(TStackOption::ListNameOnlyEntries);
    default: return false;
  }
}

std::vector<std::string> StackCells(const TStackEntry& e) {
  // The address has at least 8 hex digits. The last cell reads "source[routine]", as in "120[7]",
  // and is empty when SourceLine is 0.
  return {HexText(e.CodeAddress, 8),
          e.Module ? CellText(FilePart(e.Module->FileName)) : std::string(),
          CellText(e.UnitText),
          CellText(e.ClassText),
          CellText(e.RoutineText),
          e.SourceLine == 0 ? std::string() : std::to_string(e.SourceLine) + "[" + std::to_string(e.RoutineLine) + "]"};
}

// A thread block's title: its role, identifier, priority, class, main mark and name.
std::string ThreadTitle(const TReportSnapshot& s, const TVaviroModuleOptions& o, const TStackEntry& first) {
  // The role caption depends on whether the entry is live and at the failure.
  const int role = first.Live && first.AtFailure ? 99 : first.Live ? 100 : 101;
  const TThreadFacts facts = s.ThreadFacts ? s.ThreadFacts(first.Thread) : TThreadFacts{};
  // An id that is negative as a 32-bit value shows as 0.
  const long id = static_cast<std::int32_t>(first.Thread) < 0 ? 0 : static_cast<long>(first.Thread);
  std::string title = Caption(o, role) + ": " + Caption(o, 102) + "=" + std::to_string(id) + "; " +
                      Caption(o, 103) + "=" + (facts.Known ? std::to_string(facts.Priority) : "??") + "; " +
                      Caption(o, 104) + "=" + facts.ClassName;
  if (facts.Main) title += "; [" + Caption(o, 98) + "]";
  if (!first.ThreadClass.empty()) title += " (" + first.ThreadClass + ")";
  return title;
}

std::vector<const TStackEntry*> ListedEntries(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  std::vector<const TStackEntry*> listed;
  if (s.Stack)
    for (std::size_t i = 0; i < s.Stack->Count(); ++i)
      if (Listed((*s.Stack)[i], o)) listed.push_back(&(*s.Stack)[i]);
  return listed;
}

// A new block starts at the first entry, at a change of thread or of live and saved
// stacks, at every failure entry, and at each memory leak.
bool StartsBlock(const TStackEntry& e, const TStackEntry* previous) {
  // When either entry is a leak, a block starts at the first entry, after a non-leak entry, or
  // where the leak index changes.
  if (e.Leak || (previous && previous->Leak)) return !previous || !previous->Leak || e.LeakIndex != previous->LeakIndex;
  return !previous || e.Thread != previous->Thread || e.Live != previous->Live || e.AtFailure;
}

// A memory leak's title: its type, total size and count.
std::string LeakTitle(const TVaviroModuleOptions& o, const TStackEntry& first) {
  // The "Data" leak type is shown through a caption; any other type is shown as it stands.
  return Caption(o, 105) + ": " + Caption(o, 107) + "=" + (first.LeakType == "Data" ? Caption(o, 106) : first.LeakType) +
         "; " + Caption(o, 108) + "=" + std::to_string(first.LeakSize) + "; " + Caption(o, 109) + "=" +
         std::to_string(first.LeakCount);
}

// Program modules get icon 2, packages 1, and all others 0.
int ModuleIcon(TModuleKind kind) { return kind == TModuleKind::Program ? 2 : kind == TModuleKind::Package ? 1 : 0; }
}  // namespace

std::string CallStackSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  // The first column is at least 8 wide, fitting the 8-digit addresses.
  TTableWriter table({Caption(o, 92), Caption(o, 93), Caption(o, 94), Caption(o, 95), Caption(o, 96), Caption(o, 97)},
                     {8});
  const std::vector<const TStackEntry*> listed = ListedEntries(s, o);
  // All entries are measured before any row is written, so every block shares one set of widths.
  for (const TStackEntry* e : listed) table.Measure(StackCells(*e));

  std::string text = table.Head(Caption(o, 8));
  const TStackEntry* previous = nullptr;
  for (const TStackEntry* e : listed) {
    if (StartsBlock(*e, previous)) {
      if (previous) {
        // Blocks are separated by a dashed row; before a live block an empty row follows it.
        text += table.FullWidthRow(std::string(table.RowLength() - 2, '-'));
        if (e->Live) text += table.FullWidthRow("");
      }
      // "+" marks a leak title and "*" a thread title.
      text += table.FullWidthRow(e->Leak ? "+" + LeakTitle(o, *e) : "*" + ThreadTitle(s, o, *e));
      text += table.FullWidthRow(std::string(table.RowLength() - 2, '-'));
    }
    text += table.Row(StackCells(*e));
    previous = e;
  }
  return text + table.Border() + CrLf;
}

std::vector<TDialogListRow> CallStackListRows(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  std::vector<TDialogListRow> rows;
  const TStackEntry* previous = nullptr;
  for (const TStackEntry* e : ListedEntries(s, o)) {
    // The program's own entries without a line say nothing the list's other rows do not.
    if (e->Kind == TEntryKind::UnitNoLine && e->Module && e->Module->ModuleKind == TModuleKind::Program) continue;
    if (StartsBlock(*e, previous)) {
      // A blank row separates blocks only before a live block.
      if (previous && e->Live) rows.push_back({{""}, "", false, 0, -1, 0, 0});
      rows.push_back({{}, e->Leak ? LeakTitle(o, *e) : ThreadTitle(s, o, *e), true,
                      (e->Live ? 1 : 0) + (e->AtFailure ? 2 : 0), -1, 0, 0});
    }
    TDialogListRow row;
    row.Cells = StackCells(*e);
    // Line entries get icon 3; others get their module kind's icon, or 0 without a module.
    row.Icon = e->Kind == TEntryKind::Line ? 3 : e->Module ? ModuleIcon(e->Module->ModuleKind) : 0;
    if (e->Module) {
      // The 64-bit handle is split into its low and high 32-bit halves.
      row.ModuleId1 = static_cast<std::uint32_t>(e->Module->ModuleHandle);
      row.ModuleId2 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(e->Module->ModuleHandle) >> 32);
    }
    rows.push_back(std::move(row));
    previous = e;
  }
  return rows;
}

namespace {
std::vector<std::string> ModuleCells(const TModuleRow& m, int handleDigits) {
  // A module without a file (the vDSO) has no size or date to show: its time stays 0.
  const bool file = m.FileTime != 0;
  return {HexText(m.ModuleHandle, handleDigits),          CellText(FilePart(m.FileName)),
          CellText(m.FileDescription),                    CellText(m.FileVersion),
          file ? std::to_string(m.FileSize) : std::string(), file ? FormatSortableTime(m.FileTime) : std::string(),
          CellText(ModuleFolderText(m.FileName))};
}

std::vector<std::string> ProcessCells(const TVaviroProcessInfo& p) {
  return {std::to_string(p.ProcessID),       CellText(ProcessNameText(p.ImageName)), CellText(p.ImageDescription),
          CellText(p.ImageVersion),          std::to_string(p.WorkingSet),           PriorityClassName(p.PriorityClass),
          ThreadCountText(p.ThreadCount),    CellText(ProcessFolderText(p.ImageName))};
}
}  // namespace

std::vector<TDialogListRow> ModuleListRows(const TReportSnapshot& s) {
  std::vector<TDialogListRow> rows;
  for (std::size_t i = 0; i < s.Modules.size(); ++i) {
    // The program comes first; libraries and packages by their names.
    std::string upper = s.Modules[i].FileName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto ends = [&](const char* x) { return upper.size() >= std::strlen(x) && upper.compare(upper.size() - std::strlen(x), std::string::npos, x) == 0; };
    // The first module and ".EXE" names get icon 2, and ".BPL" or ".DPL" names get 1. Names are
    // compared on an upper-case copy, so case does not matter.
    const int icon = i == 0 || ends(".EXE") ? 2 : ends(".BPL") || ends(".DPL") ? 1 : 0;
    rows.push_back({ModuleCells(s.Modules[i], 8), "", false, 0, icon, 0, 0});
  }
  return rows;
}

std::vector<TDialogListRow> ProcessListRows(const TReportSnapshot& s) {
  std::vector<TDialogListRow> rows;
  for (const TVaviroProcessInfo& p : s.Processes) rows.push_back({ProcessCells(p), "", false, 0, 2, 0, 0});
  return rows;
}

std::string ModulesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  // Without the option only the caption and its rule are written.
  if (!o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) return ReducedSection(Caption(o, 10));
  TTableWriter table({Caption(o, 126), Caption(o, 127), Caption(o, 128), Caption(o, 129), Caption(o, 130),
                      Caption(o, 131), Caption(o, 132)},
                     {8});
  // Handles are measured with no padding, so the first column becomes the longest handle or 8.
  for (const TModuleRow& m : s.Modules) table.Measure(ModuleCells(m, 1));
  std::string rows;
  // Rows are then written with as many digits as table.Width(0) gives, so a 12-digit handle pads
  // every other handle to 12.
  for (const TModuleRow& m : s.Modules) rows += table.Row(ModuleCells(m, static_cast<int>(table.Width(0))));
  return table.Head(Caption(o, 10)) + rows + table.Border() + CrLf;
}

std::string ProcessesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  if (!o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) return ReducedSection(Caption(o, 12));
  TTableWriter table({Caption(o, 133), Caption(o, 134), Caption(o, 135), Caption(o, 136), Caption(o, 137),
                      Caption(o, 138), Caption(o, 139), Caption(o, 140)},
                     {});
  // Each process's cells are built once, kept, and used both to measure and to write.
  std::vector<std::vector<std::string>> rows;
  for (const TVaviroProcessInfo& p : s.Processes) {
    rows.push_back(ProcessCells(p));
    table.Measure(rows.back());
  }
  std::string text = table.Head(Caption(o, 12));
  for (const auto& row : rows) text += table.Row(row);
  return text + table.Border() + CrLf;
}

}  // namespace dz
