#include "report/ReportTables.h"

#include <algorithm>
#include <cstdio>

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
  return caption + ":" + CrLf + std::string(caption.size() + 1, '-') + CrLf + CrLf;
}

TTableWriter::TTableWriter(std::vector<std::string> captions, std::vector<std::size_t> minimumWidths)
    : captions_(std::move(captions)) {
  for (std::size_t i = 0; i < captions_.size(); ++i)
    widths_.push_back(std::max(captions_[i].size(), i < minimumWidths.size() ? minimumWidths[i] : 0));
}

void TTableWriter::Measure(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) widths_[i] = std::max(widths_[i], cells[i].size());
}

std::size_t TTableWriter::RowLength() const {
  std::size_t length = widths_.size() + 1;
  for (std::size_t w : widths_) length += w;
  return length;
}

std::string TTableWriter::Border() const { return std::string(RowLength(), '-') + CrLf; }

std::string TTableWriter::Row(const std::vector<std::string>& cells) const {
  std::string row = "|";
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    std::string cell = i < cells.size() ? cells[i].substr(0, widths_[i]) : std::string();
    row += cell + std::string(widths_[i] - cell.size(), ' ') + "|";
  }
  return row + CrLf;
}

std::string TTableWriter::FullWidthRow(const std::string& text) const {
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
    case TEntryKind::Line: return true;
    case TEntryKind::UnitNoLine: return o.StackOptions().Contains(TStackOption::ListNoLineEntries);
    case TEntryKind::RoutineOnly: return o.StackOptions().Contains(TStackOption::ListNameOnlyEntries);
    default: return false;
  }
}

std::vector<std::string> StackCells(const TStackEntry& e) {
  return {HexText(e.CodeAddress, 8),
          e.Module ? CellText(FilePart(e.Module->FileName)) : std::string(),
          CellText(e.UnitText),
          CellText(e.ClassText),
          CellText(e.RoutineText),
          e.SourceLine == 0 ? std::string() : std::to_string(e.SourceLine) + "[" + std::to_string(e.RoutineLine) + "]"};
}

std::string BlockTitle(const TReportSnapshot& s, const TVaviroModuleOptions& o, const TStackEntry& first) {
  const int role = first.Live && first.AtFailure ? 99 : first.Live ? 100 : 101;
  const TThreadFacts facts = s.ThreadFacts ? s.ThreadFacts(first.Thread) : TThreadFacts{};
  const long id = static_cast<std::int32_t>(first.Thread) < 0 ? 0 : static_cast<long>(first.Thread);
  std::string title = "*" + Caption(o, role) + ": " + Caption(o, 102) + "=" + std::to_string(id) + "; " +
                      Caption(o, 103) + "=" + (facts.Known ? std::to_string(facts.Priority) : "??") + "; " +
                      Caption(o, 104) + "=" + facts.ClassName;
  if (facts.Main) title += "; [" + Caption(o, 98) + "]";
  if (!first.ThreadClass.empty()) title += " (" + first.ThreadClass + ")";
  return title;
}
}  // namespace

std::string CallStackSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  TTableWriter table({Caption(o, 92), Caption(o, 93), Caption(o, 94), Caption(o, 95), Caption(o, 96), Caption(o, 97)},
                     {8});
  std::vector<const TStackEntry*> listed;
  if (s.Stack)
    for (std::size_t i = 0; i < s.Stack->Count(); ++i)
      if (Listed((*s.Stack)[i], o)) listed.push_back(&(*s.Stack)[i]);
  for (const TStackEntry* e : listed) table.Measure(StackCells(*e));

  std::string text = table.Head(Caption(o, 8));
  const TStackEntry* previous = nullptr;
  for (const TStackEntry* e : listed) {
    const bool newBlock = !previous || e->Thread != previous->Thread || e->Live != previous->Live || e->AtFailure;
    if (newBlock) {
      if (previous) {
        text += table.FullWidthRow(std::string(table.RowLength() - 2, '-'));
        if (e->Live) text += table.FullWidthRow("");
      }
      text += table.FullWidthRow(BlockTitle(s, o, *e));
      text += table.FullWidthRow(std::string(table.RowLength() - 2, '-'));
    }
    text += table.Row(StackCells(*e));
    previous = e;
  }
  return text + table.Border() + CrLf;
}

std::string ModulesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  if (!o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) return ReducedSection(Caption(o, 10));
  TTableWriter table({Caption(o, 126), Caption(o, 127), Caption(o, 128), Caption(o, 129), Caption(o, 130),
                      Caption(o, 131), Caption(o, 132)},
                     {8});
  const auto cells = [](const TModuleRow& m, int handleDigits) {
    return std::vector<std::string>{HexText(m.ModuleHandle, handleDigits), CellText(FilePart(m.FileName)),
                                    CellText(m.FileDescription), CellText(m.FileVersion), std::to_string(m.FileSize),
                                    FormatSortableTime(m.FileTime), CellText(ModuleFolderText(m.FileName))};
  };
  for (const TModuleRow& m : s.Modules) table.Measure(cells(m, 1));
  std::string rows;
  for (const TModuleRow& m : s.Modules) rows += table.Row(cells(m, static_cast<int>(table.Width(0))));
  return table.Head(Caption(o, 10)) + rows + table.Border() + CrLf;
}

std::string ProcessesSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  if (!o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) return ReducedSection(Caption(o, 12));
  TTableWriter table({Caption(o, 133), Caption(o, 134), Caption(o, 135), Caption(o, 136), Caption(o, 137),
                      Caption(o, 138), Caption(o, 139), Caption(o, 140)},
                     {});
  std::vector<std::vector<std::string>> rows;
  for (const TVaviroProcessInfo& p : s.Processes) {
    rows.push_back({std::to_string(p.ProcessID), CellText(FilePart(p.ImageName)), CellText(p.ImageDescription),
                    CellText(p.ImageVersion), std::to_string(p.WorkingSet), PriorityClassName(p.PriorityClass),
                    ThreadCountText(p.ThreadCount), CellText(ModuleFolderText(p.ImageName))});
    table.Measure(rows.back());
  }
  std::string text = table.Head(Caption(o, 12));
  for (const auto& row : rows) text += table.Row(row);
  return text + table.Border() + CrLf;
}

}  // namespace dz
