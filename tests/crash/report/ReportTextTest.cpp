// The report text built from fixed snapshots: numbered sections, tables, the assembler
// and CPU sections, inserted blocks, the e-mail patch, the environment and rich text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "report/AssemblerSection.h"
#include "report/CpuSection.h"
#include "ImageMemory.h"
#include "report/LogItem.h"
#include "report/ReportBuilder.h"
#include "ReportFixtures.h"
#include "output/LiveReportBuilder.h"
#include "report/ReportTables.h"
#include "report/RichText.h"

using namespace dz;

namespace {
// Underlines in these expectations match the widest line beneath the heading. "  1.3 Version
// number: 1.0" has 25 characters, so "Application:" gets 25 dashes.
std::string Dashes(std::size_t n) { return std::string(n, '-'); }

struct Options : TVaviroModuleOptions {
  // Built with an empty argument, so each test starts from default options and then changes only
  // what it needs.
  Options() : TVaviroModuleOptions("") {}
};

TEST(LogItem, NumbersSurviveHiddenItemsAndEmptyGroupsGo) {
  // Groups are numbered from the constructor argument plus one: 0 gives 1.x here, and 4 gives 5.x
  // further down.
  TLogItem log(0);
  log.AddHeader("Application");
  log.AddItem("Name", "dz", true);
  // A hidden item still uses up its number, so the next visible item is 1.3 and not 1.2.
  log.AddItem("Hidden", "x", false);
  log.AddItem("Version number", "1.0", true);
  // This group holds only a hidden item, so it is dropped. "User" still counts it and gets number
  // 3.
  log.AddHeader("Empty");
  log.AddItem("Nothing", "x", false);
  log.AddHeader("User");
  log.AddItem("ID", "root", true);
  // Names are padded to the longest visible name in the group: "Name" is widened to the 14
  // characters of "Version number". A blank line separates the groups.
  EXPECT_EQ(log.BuildText(), "Application:\r\n" + Dashes(25) +
                                 "\r\n  1.1 Name          : dz\r\n  1.3 Version number: 1.0\r\n\r\n"
                                 "User:\r\n" + Dashes(14) + "\r\n  3.1 ID: root\r\n");
  // Reset clears the built text and the group counter, so the next build starts again at group 1.
  log.Reset();
  EXPECT_EQ(log.SectionText, "");
  EXPECT_EQ(log.HeaderNumber, 0);
}

TEST(LogItem, AMultiLineValueIsEncodedAndStartsInTheValueColumn) {
  TLogItem log(0);
  log.AddHeader("Exception");
  // The expected output turns "a: b" into "a:_b" and shows the empty middle line as ".".
  // Continuation lines start at column 15, which is the width of "  1.1 Message: ".
  log.AddItem("Message", "a: b\r\n\r\nc", true);
  log.AddItem("ID", "1F", true);
  const std::string column(15, ' ');
  EXPECT_EQ(log.BuildText(), "Exception:\r\n" + Dashes(19) + "\r\n  1.1 Message: a:_b\r\n" + column + ".\r\n" + column +
                                 "c\r\n  1.2 ID     : 1F\r\n");
  // Lone CR and LF count as line breaks too.
  TLogItem lone(4);
  // Numbered from 5 because of the argument 4. Continuation lines are indented 9 spaces, the width
  // of "  5.1 X: ".
  lone.AddHeader("G");
  lone.AddItem("X", "a\rb\nc", true);
  EXPECT_EQ(SplitLines(lone.BuildText()), (std::vector<std::string>{"G:", Dashes(10), "  5.1 X: a", "         b",
                                                                     "         c"}));
}

TEST(GeneralSection, HiddenGroupDisappearsAndLaterGroupsKeepTheirNumbers) {
  Options o;
  // With FixedItems(true), the group holding "Active Controls" is expected to vanish, while group
  // 5 and item 2.7 keep their numbers. The text opens with the title line, a blank line, then the
  // first group.
  const std::string text = GeneralSection(FixedItems(true), o);
  EXPECT_EQ(text.rfind("DidaziZez 6.1.01 RC 1\r\n\r\nApplication:\r\n", 0), 0u);
  EXPECT_EQ(text.find("Active Controls"), std::string::npos);
  EXPECT_NE(text.find(": v3.5\r\n\r\nComputer:\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n  5.1 "), std::string::npos);
  EXPECT_NE(text.find("\r\n  2.7 ID"), std::string::npos);
}

// Only the general items are filled in. Stack, modules and memory stay empty, so the optional
// sections have nothing to list.
TReportSnapshot PlainSnapshot() {
  TReportSnapshot s;
  s.General = FixedItems();
  return s;
}

TEST(ReportText, WithoutOptionalSectionsEachIsReducedToItsHeading) {
  Options o;
  // With no log-file options, each optional section shows as its heading, an underline as long as
  // the heading with its colon (for example 20 for "Modules Information:"), and a blank line.
  o.SetLogFileOptions(TLogFileOptions(0));
  const TReportTexts t = BuildReport(PlainSnapshot(), o);
  const std::string tail = "Modules Information:\r\n" + Dashes(20) + "\r\n\r\nProcesses Information:\r\n" + Dashes(22) +
                           "\r\n\r\nAssembler Information:\r\n" + Dashes(22) + "\r\n\r\nRegisters:\r\n" + Dashes(10) +
                           "\r\n\r\n";
  ASSERT_GE(t.FullReportText.size(), tail.size());
  EXPECT_EQ(t.FullReportText.substr(t.FullReportText.size() - tail.size()), tail);
  // The full text must begin with the general text, directly followed by the call stack heading.
  EXPECT_EQ(t.FullReportText.rfind(t.GeneralText + "\r\nCall Stack Information:\r\n", 0), 0u);
  // Nothing is withheld here, so the text to send equals the full text.
  EXPECT_EQ(t.ReportToSend, t.FullReportText);
  EXPECT_EQ(t.AssemblerText, "");
}

TEST(ReportText, InsertedBlocksFollowTheGeneralSectionInEveryText) {
  Options o;
  TReportTexts t = BuildReport(PlainSnapshot(), o);
  std::string record = t.FullReportText;
  const std::string general = t.GeneralText;
  // The block after group 7 is numbered 8. NameValuePairs trims the blanks around names and
  // values, so " Pharmacy = Central " becomes Pharmacy and Central.
  InsertBlock(t, record, 7, o.GetText(91), NameValuePairs({" Pharmacy = Central ", "Till=3"}));
  // An empty name gives the line "  8.1 : Click Save twice". Each inserted block restarts its
  // items at 8.1.
  InsertBlock(t, record, 7, o.GetText(123), {{"", "Click Save twice"}});
  // Underline lengths follow the widest item: "  8.1 Pharmacy: Central" has 23 characters, and "
  // 8.1 : Click Save twice" has 24.
  const std::string blocks = "Custom Information:\r\n" + Dashes(23) + "\r\n  8.1 Pharmacy: Central\r\n  8.2 Till    : 3\r\n" +
                             "\r\nRequest:\r\n" + Dashes(24) + "\r\n  8.1 : Click Save twice";
  EXPECT_EQ(t.GeneralText, general + "\r\n" + blocks + "\r\n");
  EXPECT_EQ(t.FullReportText.rfind(t.GeneralText + "\r\nCall Stack Information:", 0), 0u);
  // The record's copy gets the same insertions, so it stays equal to the kept full text.
  EXPECT_EQ(record, t.FullReportText);
  EXPECT_EQ(t.ReportToSend, t.FullReportText);
}

TEST(ReportText, TheEmailPatchReplacesItem33OnlyWhereItIsShown) {
  Options o;
  TReportTexts t = BuildReport(PlainSnapshot(), o);
  std::string record = t.FullReportText;
  // The patch must change item 3.3 in every kept text and in the record's copy alike.
  PatchUserEmail(t, record, "ana@farmacia.pt");
  for (const std::string* text : {&t.GeneralText, &t.FullReportText, &record, &t.ReportToSend}) {
    const std::size_t item = text->find("\r\n  3.3 ");
    ASSERT_NE(item, std::string::npos);
    const std::size_t end = text->find("\r\n", item + 2);
    EXPECT_EQ(text->substr(end - 17, 17), ": ana@farmacia.pt");
    EXPECT_NE(text->find(": v3.4\r\n", end), std::string::npos) << "the next item is kept";
  }
  const std::string without = "X:\r\n--\r\n  3.2 Name: a\r\n";
  // A text with no item 3.3 comes back unchanged.
  EXPECT_EQ(PatchEmailIn(without, "b@c.d"), without);
}

// Entries of two threads, of every kind, one failing.
struct StackFixture {
  TVaviroStackList list;
  StackFixture() {
    const auto add = [&](std::uint32_t thread, bool live, bool atFailure, TEntryKind kind, std::uintptr_t address,
                         const char* routine, std::uint32_t line) {
      TStackEntry e;
      e.Thread = thread;
      e.Live = live;
      e.AtFailure = atFailure;
      e.Kind = kind;
      e.CodeAddress = address;
      // The expected tables show the unit for Line entries too, which places Line at or after
      // UnitNoLine in the enum order.
      e.UnitText = kind >= TEntryKind::UnitNoLine ? "Receita.cpp" : "";
      e.RoutineText = routine;
      e.SourceLine = line;
      e.RoutineLine = line ? 2 : 0;
      list.Add(e);
    };
    // Thread 7 has four live entries, and the first is the failure point. Thread 9 has one live
    // entry and one that is not live.
    add(7, true, true, TEntryKind::Line, 0x401000, "Grava", 12);
    add(7, true, false, TEntryKind::RoutineOnly, 0x401100, "NameOnly", 0);
    add(7, true, false, TEntryKind::UnitNoLine, 0x401200, "NoLine", 0);
    add(7, true, false, TEntryKind::ModuleOnly, 0x401300, "", 0);
    add(9, true, false, TEntryKind::Line, 0x402000, "Espera", 40);
    add(9, false, false, TEntryKind::Line, 0x403000, "Cria", 5);
  }
};

TEST(CallStackSection, BlocksRolesAndTheKindFilter) {
  Options o;
  // With this option the UnitNoLine entry is listed. The RoutineOnly and ModuleOnly entries still
  // do not appear in the expected tables.
  o.SetStackOptions(TStackOptions({TStackOption::ListNoLineEntries}));
  StackFixture f;
  TReportSnapshot s;
  s.Stack = &f.list;
  s.ThreadFacts = [](std::uint32_t id) {
    TThreadFacts facts;
    if (id == 7) facts = {true, -5, "TWorker", true};
    return facts;
  };
  const std::vector<std::string> lines = SplitLines(CallStackSection(s, o));
  // The title of thread 7 is longer than the table: it is cut at the right border.
  const std::string rule = "|" + Dashes(56) + "|", empty = "|" + std::string(56, ' ') + "|";
  // The table is 58 characters wide. Thread 9 appears twice: a Running block for its live entry
  // and a Calling block for the saved one. Only the block of a live thread is preceded by an empty
  // row.
  const std::vector<std::string> expected = {"Call Stack Information:",
                                             Dashes(58),
                                             "|Address |Module|Unit       |Class|Procedure/Method|Line |",
                                             Dashes(58),
                                             "|*Exception Thread: ID=7; Priority=-5; Class=TWorker; [Ma|",
                                             rule,
                                             "|00401000|      |Receita.cpp|     |Grava           |12[2]|",
                                             "|00401200|      |Receita.cpp|     |NoLine          |     |",
                                             rule,
                                             empty,
                                             "|*Running Thread: ID=9; Priority=??; Class=              |",
                                             rule,
                                             "|00402000|      |Receita.cpp|     |Espera          |40[2]|",
                                             rule,
                                             "|*Calling Thread: ID=9; Priority=??; Class=              |",
                                             rule,
                                             "|00403000|      |Receita.cpp|     |Cria            |5[2] |",
                                             Dashes(58),
                                             ""};
  EXPECT_EQ(lines, expected);
}

TEST(CallStackListRows, TheSameBlocksWithHeadersColoursIconsAndSeparators) {
  Options o;
  o.SetStackOptions(TStackOptions({TStackOption::ListNoLineEntries}));
  StackFixture f;
  TReportSnapshot s;
  s.Stack = &f.list;
  struct Row {
    std::string first;  // header text, or the procedure
    bool group;
    int colour, icon;
  };
  // Expected colour: 1 for a live block, plus 2 when it failed, so thread 7 gets 3 and the saved
  // block gets 0. Icon: 3 for an entry with a line, 0 for one without, -1 for headers and
  // separators.
  const std::vector<Row> expected = {
      {"Exception Thread: ID=7; Priority=??; Class=", true, 3, -1},  // live and failing: 1 + 2
      {"Grava", false, 0, 3},                                       // a line: the source icon
      {"NoLine", false, 0, 0},                                      // no module: a library's
      {"", false, 0, -1},                                           // before a live thread's block
      {"Running Thread: ID=9; Priority=??; Class=", true, 1, -1},
      {"Espera", false, 0, 3},
      {"Calling Thread: ID=9; Priority=??; Class=", true, 0, -1},  // a saved stack: no separator
      {"Cria", false, 0, 3},
  };
  const std::vector<TDialogListRow> rows = CallStackListRows(s, o);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = expected[i];
    // Group rows are compared by header, entry rows by the procedure cell (index 4). A separator
    // row has too few cells and gives "".
    const std::string first = rows[i].IsGroup ? rows[i].Header : rows[i].Cells.size() > 4 ? rows[i].Cells[4] : "";
    EXPECT_EQ(first, want.first) << i;
    EXPECT_EQ(rows[i].IsGroup, want.group) << i;
    EXPECT_EQ(rows[i].ColourClass, want.colour) << i;
    EXPECT_EQ(rows[i].Icon, want.icon) << i;
  }
  EXPECT_EQ(rows[1].Cells[0], "00401000");
  EXPECT_EQ(rows[1].Cells[5], "12[2]");
}

TEST(Tables, CellTextsCannotBreakTheTable) {
  EXPECT_EQ(CellText("a|b\r\nc"), "a?b??c");
  Options o;
  TReportSnapshot s;
  // Each row holds handle, file path, description, version, size and modification time. The table
  // shows the base name, with the bad characters replaced.
  s.Modules.push_back({0x7f00a000, "/usr/lib/libx|y.so", "Desc\nription", "1.2", 4096, 86400});
  s.Modules.push_back({0x1000, "/bin/a", "", "", 1, 86400});
  const std::vector<std::string> lines = SplitLines(ModulesSection(s, o));
  // Eight lines are expected: heading, rule, column header, rule, two rows, closing rule, and the
  // empty piece after the final line break.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "|Handle  |Name     |Description |Version|Size|Modified           |Path    |");
  EXPECT_EQ(lines[4].substr(0, 41), "|7F00A000|libx?y.so|Desc?ription|1.2    |");
  EXPECT_EQ(lines[5].substr(0, 10), "|00001000|") << "handles fill the column with zeros";
  // Every line between the heading and the final empty piece must be as wide as the rule, so
  // replaced characters do not shift the borders.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), lines[1].size()) << lines[i];
}

TEST(Tables, AModuleWithoutAFileHasNoSizeOrDate) {
  // A fixed UTC zone makes the formatted modification time the same on any host.
  setenv("TZ", "UTC0", 1);
  tzset();
  Options o;
  struct Case {
    TModuleRow module;
    const char* size;
    const char* modified;
  };
  const Case cases[] = {
      {{0x7f0000001000, "linux-vdso.so.1", "", "", 0, 0}, "", ""},
      {{0x7f0000002000, "/usr/lib/libc.so.6", "", "", 1926232, 1777320873}, "1926232", "2026-04-27 20:14:33"},
  };
  for (const Case& c : cases) {
    TReportSnapshot s;
    s.Modules.push_back(c.module);
    const std::vector<TDialogListRow> rows = ModuleListRows(s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Cells[4], c.size) << c.module.FileName;
    EXPECT_EQ(rows[0].Cells[5], c.modified) << c.module.FileName;
    const std::vector<std::string> lines = SplitLines(ModulesSection(s, o));
    // The text table must also leave the date out, as the list rows do.
    EXPECT_EQ(lines[4].find("1970"), std::string::npos) << lines[4];
  }
}

// push rbp; mov rbp, rsp; mov dword ptr [rax], 1; pop rbp; ret; after 0x80 int3.
struct CodeFixture {
  ImageMemory memory;
  TReportSnapshot s;
  CodeFixture() {
    // 0x80 bytes of int3 come before the body, so mapping at 0x401000 - 0x80 puts the body at
    // 0x401000. 0x200 nop bytes follow the body.
    Bytes code(0x80, 0xCC);
    const Bytes body = {0x55, 0x48, 0x89, 0xE5, 0xC7, 0x00, 0x01, 0x00, 0x00, 0x00, 0x5D, 0xC3};
    code.insert(code.end(), body.begin(), body.end());
    code.resize(code.size() + 0x200, 0x90);
    memory.Map(0x401000 - 0x80, code);
    s.Memory = &memory;
    // 0x401004 is offset 4 of the body: push takes 1 byte and mov rbp, rsp takes 3, so this is the
    // store through rax.
    s.FailureAddress = 0x401004;
    // Only 0x401000 to 0x40100B resolve. Routine line is the offset divided by 4, and source line
    // is 10 plus that, so 0x40100A gives 2 and 12.
    s.Locate = [](std::uintptr_t address, TStackEntry& e) {
      if (address < 0x401000 || address >= 0x40100C) return false;
      e.UnitText = "Receita.cpp";
      e.ClassText = "TForm1";
      e.RoutineText = "Grava";
      e.RoutineLine = static_cast<std::uint32_t>(address - 0x401000) / 4;
      e.SourceLine = 10 + e.RoutineLine;
      return true;
    };
  }
};

TEST(AssemblerSection, StartsAtTheFailingProcedureAndStopsAtItsReturn) {
  CodeFixture f;
  const std::string header = "Receita.TForm1.Grava (Line=10 - Offset=0)";
  const std::vector<std::string> expected = {"; " + header,
                                             "; " + Dashes(header.size()),
                                             "00401000  push    rbp",
                                             "00401001  mov     rbp, rsp",
                                             ";",
                                             "; (Line=11 - Offset=1)",
                                             "; --------------------",
                                             "00401004  mov     dword ptr [rax], $00000001  ; <-- EXCEPTION",
                                             ";",
                                             "; (Line=12 - Offset=2)",
                                             "; --------------------",
                                             "0040100A  pop     rbp",
                                             "0040100B  ret"};
  const std::string listing = AssemblerListing(f.s);
  EXPECT_EQ(SplitLines(listing), expected) << listing;
  // The underline is as long as the widest line of the listing, which is the line that marks the
  // failure.
  EXPECT_EQ(AssemblerHeading("Assembler Information", listing),
            "Assembler Information:\r\n" + Dashes(std::string("00401004  mov     dword ptr [rax], $00000001  ; <-- EXCEPTION").size()));
}

TEST(AssemblerSection, WithoutKnownCodeAtMostTenInstructionsPrecedeTheFailure) {
  CodeFixture f;
  // With no Locate, the listing starts ten instructions back. That is eight int3 bytes from
  // 0x400FF8, then push and mov at 0x401000 and 0x401001, so the failure sits at index 10.
  f.s.Locate = nullptr;
  const std::vector<std::string> lines = SplitLines(AssemblerListing(f.s));
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "00400FF8  int     3");
  EXPECT_EQ(lines[10], "00401004  mov     dword ptr [rax], $00000001  ; <-- EXCEPTION");
  EXPECT_EQ(lines.back(), "0040100B  ret");
  // An address with nothing mapped yields an empty listing.
  f.s.FailureAddress = 0x900000;  // nothing readable there
  EXPECT_EQ(AssemblerListing(f.s), "");
}

TEST(CpuSection, RegistersAndTheDumpInBothLayouts) {
  Options o;
  CodeFixture f;
  Bytes stack(0x100);
  // Each stack byte holds its own offset, so words read back little-endian: the first 32-bit word
  // is 03020100.
  for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<std::uint8_t>(i);
  f.memory.Map(0x7000, stack);
  f.s.StackFrame = 0x7000;
  f.s.Context.Present = true;
  // Register r holds 0x100 + r, so each shown value names its slot: EAX 0x100, EDI 0x105, EIP
  // 0x110.
  for (int r = 0; r < RegisterCount; ++r) f.s.Context.Registers[r] = 0x100 + r;

  f.s.Context.Bits64 = false;
  std::vector<std::string> lines = SplitLines(CpuSection(f.s, o));
  // In 32-bit layout, 16 stack rows run from 0x7000 to 0x703C. Beside them, the memory dump starts
  // at the failure address with 16 bytes and their characters per row, where 0x5D shows as ']' and
  // other bytes as '.'.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Registers:");
  EXPECT_EQ(lines[1], Dashes(29));
  EXPECT_EQ(lines[2], "EAX: 00000100   EDI: 00000105");
  EXPECT_EQ(lines[5], "EDX: 00000103   EIP: 00000110");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Stack:               Memory Dump:");
  EXPECT_EQ(lines[8], Dashes(18) + "   " + Dashes(75));
  EXPECT_EQ(lines[9], "00007000: 03020100   00401004: C7 00 01 00 00 00 5D C3 90 90 90 90 90 90 90 90  ......].........");
  EXPECT_EQ(lines[24].substr(0, 21), "0000703C: 3F3E3D3C   ");

  // In 64-bit layout, the stack words are 8 bytes wide, so the first reads 0706050403020100 and
  // the rules grow to 34 and 83 dashes.
  f.s.Context.Bits64 = true;
  lines = SplitLines(CpuSection(f.s, o));
  EXPECT_EQ(lines[2], "RAX: 0000000000000100   RDI: 0000000000000105");
  EXPECT_EQ(lines[10], "RBP: 0000000000000106   EFLAGS: 0000000000000111");
  EXPECT_EQ(lines[13], Dashes(34) + "   " + Dashes(83));
  EXPECT_EQ(lines[14].substr(0, 55), "0000000000007000: 0706050403020100   0000000000401004: ");

  f.s.Context = {};
  f.s.Context.Bits64 = false;
  f.s.StackFrame = 0x900000;  // unreadable: no dump
  lines = SplitLines(CpuSection(f.s, o));
  EXPECT_EQ(lines[2], "EAX: ????       EDI: ????    ");
  EXPECT_EQ(lines.size(), 9u);
}

TEST(RichText, EscapingAndTheGeneralColours) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b", "a\\\\b"}, {"{x}", "\\{x\\}"}, {"l1\r\nl2", "l1\\par\r\nl2"}, {"lone\ncr\r", "lone\ncr\r"}};
  for (const auto& [plain, escaped] : cases) EXPECT_EQ(RtfEscape(plain), escaped) << plain;

  const std::string text = "DidaziZez 6.1.01 RC 1\r\n\r\nUser:\r\n---\r\n  3.1 ID: {root}\r\n";
  // A size of 9 comes out as \fs18. The expected colours: title cf1 bold, headings and underlines
  // cf3, item numbers cf5, names cf2, values cf4.
  const std::string rtf = GeneralToRtf(text, {"Mono", 9, 0});
  EXPECT_EQ(rtf,
            "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Mono;}}\r\n"
            "{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;\\red0\\green0\\blue160;"
            "\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}\r\n"
            "\\f0\\fs18\r\n"
            "\\cf1\\b DidaziZez 6.1.01 RC 1\\par\\b0\r\n"
            "\\par\r\n"
            "\\cf3\\b User:\\par\\b0\r\n"
            "\\cf3 ---\\par\r\n"
            "\\cf5   3.1\\cf2  ID\\cf4 : \\{root\\}\\par}");
}

TEST(RichText, AssemblerAndCpuColours) {
  // Comments take cf6, addresses cf5, mnemonics cf4 bold and operands cf7. The bold is closed
  // after ret even though there is no operand.
  const std::string asmRtf = AssemblerToRtf("; Grava\r\n00401000  push    rbp  ; x\r\n0040100B  ret\r\n", {});
  EXPECT_NE(asmRtf.find("\\cf6 ; Grava\\par\r\n"), std::string::npos) << asmRtf;
  EXPECT_NE(asmRtf.find("\\cf5 00401000 \\cf4\\b  push\\b0\\cf7     rbp  \\cf6 ; x\\par\r\n"), std::string::npos) << asmRtf;
  EXPECT_NE(asmRtf.find("\\cf5 0040100B \\cf4\\b  ret\\par\\b0"), std::string::npos) << asmRtf;

  Options o;
  CodeFixture f;
  f.memory.Map(0x7000, Bytes(0x100, 0x41));
  f.s.StackFrame = 0x7000;
  f.s.Context.Present = true;
  f.s.Context.Bits64 = false;
  // Register values are expected in cf4 and the rest in cf2. The stack and memory columns are
  // separated by a tab at the tab stop the expectation gives for 150.
  const std::vector<std::string> lines = SplitLines(CpuToRtf(CpuSection(f.s, o), {}, 150));
  // After the font table, the colour table and the size line.
  EXPECT_EQ(lines[3], "\\cf3\\b Registers:\\par\\cf2\\b0");
  EXPECT_EQ(lines[5], "EAX: \\cf4 00000000\\cf2    EDI: \\cf4 00000000\\cf2 \\par");
  EXPECT_EQ(lines[10], "\\pard\\tx2250\\cf3\\b Stack:\\tab Memory Dump:\\cf2\\b0\\par");
  EXPECT_EQ(lines[11], "\\cf3 " + Dashes(18) + "\\tab " + Dashes(75) + "\\par\\cf2");
  EXPECT_EQ(lines[12].substr(0, 50), "00007000: \\cf4 41414141\\cf2 \\tab 00401004: \\cf4 C7");
}

TEST(ReportEnvironment, ExportsTheModulesTheMessageAndTheReport) {
  // The main module's name should come out as the base name of its path. With no exception module
  // given, its variable must stay unset.
  ExportEnvironment({true, "/opt/farmacia/corrigelotes", "Correção de lotes", "1.2"}, {}, "Falhou.", "report\r\n");
  EXPECT_STREQ(std::getenv("_MainModuleName"), "corrigelotes");
  EXPECT_STREQ(std::getenv("_MainModuleDesc"), "Correção de lotes");
  EXPECT_STREQ(std::getenv("_MainModuleVer"), "1.2");
  EXPECT_EQ(std::getenv("_ExceptModuleName"), nullptr);
  EXPECT_STREQ(std::getenv("_ExceptMsg"), "Falhou.");
  EXPECT_STREQ(std::getenv("_BugReport"), "report\r\n");
  EXPECT_STREQ(std::getenv("_LineBreak"), "\r\n");
}
}  // namespace

namespace {
// noinline gives the function an address of its own, which serves as the entry's code address and
// failure address.
__attribute__((noinline)) int LiveTarget(int x) { return x * 3 + 1; }

// The steps the engine uses, on this process without a crash: the record's text and the
// kept texts stay in step through the custom block, the request and the e-mail patch.
TEST(LiveReportBuilder, TheLiveReportAndItsLaterChangesStayInStep) {
  Options o;
  // User steps and the assembler and CPU sections are turned on, so the request block and the
  // assembler text get built.
  o.SetLogFileOptions(TLogFileOptions({TLogFileOption::LogUserSteps, TLogFileOption::AssemblerAndCpuSections}));
  o.SetUserStepsText("Abrir a receita\nGravar");
  TFailureObject failure;
  failure.className = "EAccessViolation";
  failure.message = "Access violation";
  failure.isException = true;
  TVaviroStackList stack;
  TStackEntry entry;
  entry.Kind = TEntryKind::RoutineOnly;
  entry.Live = entry.AtFailure = true;
  entry.CodeAddress = reinterpret_cast<std::uintptr_t>(&LiveTarget);
  entry.RoutineText = "LiveTarget";
  stack.Add(entry);
  TVaviroExceptionRecord record;
  record.FailureObject = &failure;
  record.FailureAddress = entry.CodeAddress;
  record.Stack = &stack;
  record.Options = &o;

  TLiveReportBuilder steps;
  // The ID passed here must appear as item 2.7 of the report.
  record.ReportText = steps.BuildReport(record, "1A2B");
  EXPECT_NE(record.ReportText.find("\r\n  2.5 Type          : EAccessViolation\r\n"), std::string::npos);
  EXPECT_NE(record.ReportText.find("\r\n  2.7 ID            : 1A2B\r\n"), std::string::npos);
  EXPECT_NE(record.ReportText.find("|LiveTarget"), std::string::npos) << record.ReportText;
  EXPECT_NE(steps.Texts().AssemblerText.find("  ; <-- EXCEPTION\r\n"), std::string::npos) << steps.Texts().AssemblerText;
  // The expectation is that progress reads 0 once the build has finished.
  EXPECT_EQ(steps.BuildProgress(), 0);

  // These three steps run in the order the engine uses. After each one, record.ReportText must
  // still match the kept full text.
  steps.AddCustomInformation(record, {"Loja=Centro"});
  steps.AddRequest(record);
  steps.PatchUserEmail(record, "ana@farmacia.pt");
  EXPECT_EQ(record.ReportText, steps.Texts().FullReportText);
  EXPECT_EQ(steps.Texts().ReportToSend, steps.Texts().FullReportText);
  const std::string& general = steps.Texts().GeneralText;
  EXPECT_NE(general.find("Custom Information:\r\n"), std::string::npos);
  // The request is expected as item 8.1 with an empty name, holding the first line of the user
  // steps.
  EXPECT_NE(general.find("\r\n  8.1 : Abrir a receita\r\n"), std::string::npos) << general;
  EXPECT_NE(general.find(": ana@farmacia.pt\r\n"), std::string::npos);

  steps.ExportEnvironment(record);
  EXPECT_STREQ(std::getenv("_BugReport"), steps.Texts().FullReportText.c_str());
  // The exported message gains a final period, which the plain ExportEnvironment call above did
  // not add to "Falhou.".
  EXPECT_STREQ(std::getenv("_ExceptMsg"), "Access violation.");
}
}  // namespace
