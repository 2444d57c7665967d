/*
 * Converts one stored report into an XML tree. ReportToXml cuts the report into sections with the
 * LogSections helpers and hands each to its converter, which adds one element under a shared "Log"
 * root; Processes and Assembler are added only from version 6.0, and the reproduce text only
 * before 5.0. Bordered tables go through TableRows and Cells, which yield trimmed cell lists per
 * data row, while the general section is parsed line by line into groups and items. TXMLItem does
 * the escaping and the rendering.
 */
#include "log/LogXml.h"

#include <algorithm>
#include <vector>

#include "log/EncipheredNames.h"
#include "report/LogItem.h"
#include "log/LogSections.h"
#include "report/ReportFormats.h"

namespace dz {

namespace {
// Undoes the multi-line encoding of a value.
std::string DecodedValue(std::string value) {
  // ".\r\nA:_B\r\n." becomes "\r\nA:_B\r\n" here and "\r\nA: B\r\n" after the loop.
  if (value.rfind(".\r\n", 0) == 0) value.erase(0, 1);
  if (value.size() >= 3 && value.compare(value.size() - 3, 3, "\r\n.") == 0) value.pop_back();
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.compare(i, 2, ":_") == 0) {
      out += ": ";
      // Together with the loop's own increment this steps over both characters of ":_".
      ++i;
    } else if (value.compare(i, 3, "\n.\r") == 0) {
      out += "\n\r";
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The trimmed texts between the "|" characters of a table row.
std::vector<std::string> Cells(const std::string& row) {
  // "| a | b |" gives {"a", "b"}; text before the first and after the last "|" is ignored, and a
  // row with a single "|" gives nothing.
  std::vector<std::string> cells;
  std::size_t at = row.find('|');
  while (at != std::string::npos) {
    const std::size_t next = row.find('|', at + 1);
    if (next == std::string::npos) break;
    cells.push_back(TrimText(row.substr(at + 1, next - at - 1)));
    at = next;
  }
  return cells;
}

// The data rows of a table: from its fourth line to the line before its bottom border,
// without the inner borders.
std::vector<std::string> TableRows(const std::string& table) {
  std::vector<std::string> rows;
  const std::vector<std::string> lines = SplitLines(table);
  // A table needs at least five lines to yield a row, since the first three and the last are never
  // data.
  for (std::size_t i = 3; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("|-", 0) != 0) rows.push_back(lines[i]);
  return rows;
}

void AddAttributes(TXMLItem& item, const std::vector<const char*>& names, const std::vector<std::string>& values) {
  // Pairs names with values by position and stops at the shorter list, so surplus cells are
  // dropped and missing ones add no attribute.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) item.AddAttribute(names[i], values[i]);
}

std::string After(const std::string& text, const std::string& mark) {
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? std::string() : text.substr(at + mark.size());
}

// "ID=1; Priority=0; Class=; [Main]" into the thread element's attributes.
void ThreadAttributes(TXMLItem& thread, const std::string& title) {
  std::vector<std::string> parts;
  std::string rest = After(title, ": ");
  // "ID=1; Priority=0; Class=; [Main]" splits into "ID=1", " Priority=0", " Class=" and " [Main]";
  // the fourth part is what marks the main thread.
  for (std::size_t at; (at = rest.find(';')) != std::string::npos; rest.erase(0, at + 1)) parts.push_back(rest.substr(0, at));
  parts.push_back(rest);
  const char* names[] = {"ID", "Priority", "Class"};
  for (std::size_t i = 0; i < 3; ++i) thread.AddAttribute(names[i], i < parts.size() ? TrimText(After(parts[i], "=")) : "");
  thread.AddAttribute("MainThread", parts.size() > 3 ? "True" : "False");
}

void StackLine(TXMLItem& thread, const std::vector<std::string>& cells, const std::string& password) {
  // The caller passes only rows with six or more cells: address, module, unit, class, procedure
  // and line.
  const TStackNames names = DecipherStackNames({cells[2], cells[3], cells[4]}, password);
  std::string procedure = names.Procedure;
  // A leading "@" in the procedure name is written as "_".
  if (!procedure.empty() && procedure[0] == '@') procedure[0] = '_';
  const std::string& lineCell = cells[5];
  // A line cell "123[4]" gives number "123" and offset "4"; without "[" the whole cell is the
  // number, and without "]" the offset runs to the end.
  const std::size_t open = lineCell.find('[');
  std::string number = lineCell, offset;
  if (open != std::string::npos) {
    number = lineCell.substr(0, open);
    const std::size_t close = lineCell.find(']', open);
    offset = lineCell.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  TXMLItem& line = thread.AddChild("Line");
  AddAttributes(line, {"Address", "Module", "Unit", "Class", "Procedure", "Number", "Offset"},
                {cells[0], cells[1], names.Unit, names.Class, procedure, number, offset});
}
}  // namespace

void GeneralToXml(const std::string& general, TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("General");
  TXMLItem* group = nullptr;
  TXMLItem* line = nullptr;
  std::string groupLabel, value;
  // An item's value can span continuation lines, so it is written only when the next item, a
  // caption, an empty line or the end arrives.
  const auto finishLine = [&] {
    if (line) line->AddAttribute("Value", DecodedValue(value));
    line = nullptr;
  };
  const std::vector<std::string> lines = SplitLines(general);
  // The first line is skipped.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string trimmed = TrimText(lines[i]);
    if (trimmed.empty()) {
      finishLine();
      // An empty line closes the group, so the next item opens a new Group that still carries the
      // last caption's label.
      group = nullptr;
      continue;
    }
    if (trimmed.find_first_not_of('-') == std::string::npos) continue;  // a rule
    // An item line has ": " or ends with ":" (an empty value); anything else inside a
    // group continues the value above.
    const bool item = lines[i].rfind("  ", 0) == 0 && (trimmed.find(": ") != std::string::npos || trimmed.back() == ':');
    // A caption starts at the margin and ends with ":" without being an item.
    if (!item && trimmed.back() == ':' && lines[i][0] != ' ') {
      finishLine();
      groupLabel = trimmed.substr(0, trimmed.size() - 1);
      group = nullptr;
      continue;
    }
    if (!item) {  // a continuation line
      value += "\r\n" + trimmed;
      continue;
    }
    finishLine();
    // "1.2 Date: x" gives number "1.2", group ID "1", label "Date" and value "x"; for "1.3 Empty:"
    // colon falls on the final ":" and the value is empty.
    const std::string number = trimmed.substr(0, trimmed.find(' '));
    const std::size_t colon = std::min(trimmed.find(": "), trimmed.size() - 1);
    if (!group) {
      group = &root.AddChild("Group");
      // The group is made at its first item, which is why its ID comes from that item's number.
      group->AddAttribute("ID", number.substr(0, number.find('.')));
      group->AddAttribute("Label", groupLabel);
    }
    line = &group->AddChild("Line");
    line->AddAttribute("ID", number);
    line->AddAttribute("Label", TrimText(trimmed.substr(number.size(), colon - number.size())));
    value = colon + 2 < trimmed.size() ? trimmed.substr(colon + 2) : std::string();
  }
  finishLine();
}

void CallStackToXml(const std::string& callStack, const std::string& version, const std::string& namesPassword,
                    TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("CallStack");
  TXMLItem* thread = nullptr;
  bool seenTitle = false, afterEmptyRow = false;
  // Rows with six or more cells are stack lines of the current thread and are dropped while no
  // thread exists; other rows are thread titles or, when their first cell is empty, separators.
  if (!VersionAtLeast(version, "5.0")) {  // older reports start without a title
    thread = &root.AddChild("ExceptionThread");
    seenTitle = true;
  }
  for (const std::string& row : TableRows(callStack)) {
    const std::vector<std::string> cells = Cells(row);
    if (cells.size() >= 6) {
      if (thread) StackLine(*thread, cells, namesPassword);
      continue;
    }
    const std::string title = cells.empty() ? std::string() : cells[0];
    if (title.empty()) {
      afterEmptyRow = true;
      continue;
    }
    // The first title is the exception thread; a title after a separator starts a running thread
    // at the root; a title straight after another block nests as a calling thread inside it.
    if (!seenTitle) thread = &root.AddChild("ExceptionThread");
    else if (afterEmptyRow || !thread) thread = &root.AddChild("RunningThread");
    else thread = &thread->AddChild("CallingThread");
    seenTitle = true;
    afterEmptyRow = false;
    ThreadAttributes(*thread, title);
  }
}

void ModulesToXml(const std::string& modules, TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("Modules");
  for (const std::string& row : TableRows(modules)) {
    const std::vector<std::string> cells = Cells(row);
    TXMLItem& module = root.AddChild("Module");
    // Rows with any other cell count get the seven names, with AddAttributes cutting off whatever
    // does not match.
    if (cells.size() == 6)  // written before the modification time was listed
      AddAttributes(module, {"Handle", "Name", "Description", "Version", "Size", "Path"}, cells);
    else
      AddAttributes(module, {"Handle", "Name", "Description", "Version", "Size", "Modified", "Path"}, cells);
  }
}

void ProcessesToXml(const std::string& processes, TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("Processes");
  for (const std::string& row : TableRows(processes))
    AddAttributes(root.AddChild("Process"), {"ID", "Name", "Description", "Version", "Memory", "Priority", "Threads", "Path"},
                  Cells(row));
}

void AssemblerToXml(const std::string& assembler, TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("Assembler");
  for (const std::string& text : SplitLines(assembler)) {
    TXMLItem& line = root.AddChild("Line");
    const std::string trimmed = TrimText(text);
    // A line starting with ";" carries only a comment.
    if (!trimmed.empty() && trimmed[0] == ';') {
      AddAttributes(line, {"Address", "Command", "Comment"}, {"", "", trimmed.substr(1)});
      continue;
    }
    // The address runs to the two blanks before the instruction.
    const std::size_t gap = text.find("  ");
    // "00401000  mov eax,1 ;x" gives address "00401000", command "mov eax,1 " and comment "x";
    // without two blanks the whole line is the address. Nothing is trimmed.
    const std::string address = text.substr(0, gap);
    const std::string rest = gap == std::string::npos ? std::string() : text.substr(gap + 2);
    const std::size_t semicolon = rest.find(';');
    AddAttributes(line, {"Address", "Command", "Comment"},
                  {address, rest.substr(0, semicolon), semicolon == std::string::npos ? "" : rest.substr(semicolon + 1)});
  }
}

namespace {
// "NAME: VALUE   NAME: VALUE" register lines into attributes; unknown values are left out.
void RegisterAttributes(TXMLItem& registers, const std::string& line) {
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t colon = line.find(": ", at);
    if (colon == std::string::npos) break;
    std::size_t end = line.find("   ", colon + 2);
    if (end == std::string::npos) end = line.size();
    const std::string name = TrimText(line.substr(at, colon - at));
    const std::string value = line.substr(colon + 2, end - colon - 2);
    if (!name.empty() && value.find_first_not_of("? ") != std::string::npos) registers.AddAttribute(name, value);
    at = end;
  }
}

// "address: value   address: bytes  chars": the stack slot beside the memory dump.
void DumpLine(TXMLItem& stack, TXMLItem& memory, const std::string& line) {
  const std::size_t split = line.find("   ");
  // The part before the first three blanks is the stack slot; the part after them is the memory
  // dump line.
  const std::string left = line.substr(0, split);
  const std::size_t colon = left.find(": ");
  if (colon != std::string::npos)
    AddAttributes(stack.AddChild("Line"), {"Address", "Value"}, {left.substr(0, colon), left.substr(colon + 2)});
  if (split == std::string::npos) return;
  const std::string right = line.substr(split + 3);
  const std::size_t rc = right.find(": ");
  if (rc == std::string::npos) return;
  // Sixteen bytes at three characters each, less the last blank, make 47 characters; the
  // characters start after those plus two more separator characters.
  const std::string bytes = right.substr(rc + 2, 16 * 3 - 1);
  const std::string chars = right.size() > rc + 2 + 16 * 3 + 1 ? right.substr(rc + 2 + 16 * 3 + 1) : std::string();
  AddAttributes(memory.AddChild("Line"), {"Address", "Bytes", "Chars"}, {right.substr(0, rc), bytes, chars});
}
}  // namespace

void CpuToXml(const std::string& cpu, TXMLItem& parent) {
  // All four elements are added even when the CPU part is empty.
  TXMLItem& root = parent.AddChild("CPU");
  TXMLItem& registers = root.AddChild("Registers");
  TXMLItem& stack = root.AddChild("Stack");
  TXMLItem& memory = root.AddChild("MemoryDump");
  const std::vector<std::string> lines = SplitLines(cpu);
  // Registers: heading, rule, register lines up to the empty line; then the dump's two
  // headings and rules and its lines.
  std::size_t i = 2;
  for (; i < lines.size() && !TrimText(lines[i]).empty(); ++i) RegisterAttributes(registers, lines[i]);
  for (i += 3; i < lines.size(); ++i) DumpLine(stack, memory, lines[i]);
}

std::string ReportToXml(const std::string& report, const std::string& version, const std::string& namesPassword) {
  TXMLItem log("Log");
  log.AddAttribute("Version", version);
  GeneralToXml(GeneralPart(report), log);
  CallStackToXml(CallStackPart(report), version, namesPassword, log);
  ModulesToXml(ModulesPart(report), log);
  if (VersionAtLeast(version, "6.0")) {
    ProcessesToXml(ProcessesPart(report, version), log);
    AssemblerToXml(AssemblerPart(report, version), log);
  }
  CpuToXml(CpuPart(report, version), log);
  if (!VersionAtLeast(version, "5.0")) log.AddChild("HoToReproduce").AddAttribute("Text", TrailingPart(report, version));
  std::string text = log.AsText();
  // WriteTo ends every element with "\r\n", so two characters remove the break after "</Log>".
  text.resize(text.size() - 2);  // the caller decides what follows "</Log>"
  return text;
}

}  // namespace dz
