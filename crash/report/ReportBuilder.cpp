/*
 * Assembles the full text of one failure report and applies the edits made to it later.
 * BuildReport builds each section in turn, storing a progress marker before each step, then joins
 * the sections into FullReportText and copies that into ReportToSend. InsertBlock and
 * PatchUserEmail change GeneralText, FullReportText and a record copy that begins with the same
 * general text, and re-copy ReportToSend after each change. ExportEnvironment publishes module
 * facts, the message and the report as environment variables.
 */
#include "report/ReportBuilder.h"

#include <cstdlib>

#include "report/AssemblerSection.h"
#include "report/CpuSection.h"
#include "report/LogItem.h"
#include "platform/Modules.h"
#include "report/ReportFormats.h"
#include "report/ReportTables.h"

namespace dz {

namespace {
const char* const CrLf = "\r\n";

// Progress markers of the report build, for the internal-error file.
enum TBuildStep { bsGeneral = 701, bsCallStack, bsModules, bsProcesses, bsAssembler, bsCpu, bsAssembly };

// A null progress pointer means nobody tracks the build.
void Mark(int* progress, TBuildStep step) {
  if (progress) *progress = step;
}
}  // namespace

std::string GeneralSection(const std::vector<TGeneralItem>& items, const TVaviroModuleOptions& o) {
  // The general section's headers are numbered from 0.
  TLogItem log(0);
  for (const TGeneralItem& item : items) {
    if (item.header)
      log.AddHeader(o.GetText(item.caption));
    else
      log.AddItem(o.GetText(item.caption), item.value, item.visible);
  }
  return std::string(ReportTitle) + CrLf + CrLf + log.BuildText();
}

TReportTexts BuildReport(const TReportSnapshot& s, const TVaviroModuleOptions& o, int* progress) {
  TReportTexts t;
  Mark(progress, bsGeneral);
  t.GeneralText = GeneralSection(s.General, o);
  Mark(progress, bsCallStack);
  const std::string stack = CallStackSection(s, o);
  Mark(progress, bsModules);
  const std::string modules = ModulesSection(s, o);
  Mark(progress, bsProcesses);
  const std::string processes = ProcessesSection(s, o);
  Mark(progress, bsAssembler);
  // The listing is built only with the option, but a heading is still produced from the possibly
  // empty listing.
  const bool code = o.LogFileOptions().Contains(TLogFileOption::AssemblerAndCpuSections);
  t.AssemblerText = code ? AssemblerListing(s) : std::string();
  const std::string heading = AssemblerHeading(o.GetText(14), t.AssemblerText);
  Mark(progress, bsCpu);
  t.CpuText = CpuSection(s, o);
  Mark(progress, bsAssembly);
  // The order is general, CR LF, call stack, modules, processes, heading, CR LF, listing, CR LF,
  // CPU. InsertBlock relies on the CR LF right after the general text.
  t.FullReportText = t.GeneralText + CrLf + stack + modules + processes + heading + CrLf + t.AssemblerText + CrLf + t.CpuText;
  t.CallStackText = stack;
  t.ModulesText = modules;
  t.ProcessesText = processes;
  t.CallStackRows = CallStackListRows(s, o);
  // Without the option the detailed dialog gets no module or process rows.
  if (o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) {
    t.ModuleRows = ModuleListRows(s);
    t.ProcessRows = ProcessListRows(s);
  }
  t.ReportToSend = t.FullReportText;
  return t;
}

TNameValues NameValuePairs(const std::vector<std::string>& lines) {
  TNameValues pairs;
  for (const std::string& line : lines) {
    // Splits at the first "=", so "a=b=c" gives ("a", "b=c").
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      pairs.emplace_back(line, "");
    else
      pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return pairs;
}

void InsertBlock(TReportTexts& texts, std::string& recordText, unsigned firstHeaderNumber, const std::string& caption,
                 const TNameValues& pairs) {
  // Numbering headers from firstHeaderNumber lets the block continue the general section's groups.
  TLogItem log(firstHeaderNumber);
  log.AddHeader(caption);
  for (const auto& [name, value] : pairs) log.AddItem(TrimText(name), TrimText(value), true);
  const std::string block = log.BuildText() + CrLf;
  // Skips the general text and the CR LF after it, so the block goes right before the call-stack
  // section; a text shorter than that is left unchanged.
  const std::size_t at = texts.GeneralText.size() + 2;
  // The record's copy starts with the same general text; it is patched at the same place.
  for (std::string* text : {&texts.FullReportText, &recordText})
    if (text->size() >= at) text->insert(at, block);
  // The block ends with BuildText's CR LF plus one more; GeneralText keeps only the first of
  // these.
  texts.GeneralText += CrLf + block.substr(0, block.size() - 2);
  texts.ReportToSend = texts.FullReportText;
}

std::string PatchEmailIn(const std::string& text, const std::string& address) {
  const std::size_t item = text.find("\r\n  3.3 ");
  if (item == std::string::npos) return text;
  // The search starts at the item's own line, and the value runs from after ": " to the line end
  // or the text end. "  3.3 Mail: old\r\n" becomes "  3.3 Mail: new\r\n".
  const std::size_t colon = text.find(": ", item + 2);
  if (colon == std::string::npos) return text;
  const std::size_t end = text.find(CrLf, colon);
  std::string patched = text;
  patched.replace(colon + 2, (end == std::string::npos ? text.size() : end) - colon - 2, address);
  return patched;
}

void PatchUserEmail(TReportTexts& texts, std::string& recordText, const std::string& address) {
  texts.GeneralText = PatchEmailIn(texts.GeneralText, address);
  texts.FullReportText = PatchEmailIn(texts.FullReportText, address);
  recordText = PatchEmailIn(recordText, address);
  texts.ReportToSend = texts.FullReportText;
}

void ExportEnvironment(const TModuleFacts& mainModule, const TModuleFacts& failureModule, const std::string& message,
                       const std::string& fullReport) {
  // Overwrite flag 1 replaces any existing value.
  const auto put = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
  // Module variables are set only for modules that are present; otherwise any earlier values stay
  // as they were.
  if (mainModule.Present) {
    put("_MainModuleName", FilePart(mainModule.FileName));
    put("_MainModuleDesc", mainModule.Description);
    put("_MainModuleVer", mainModule.Version);
  }
  if (failureModule.Present) {
    put("_ExceptModuleName", FilePart(failureModule.FileName));
    put("_ExceptModuleDesc", failureModule.Description);
    put("_ExceptModuleVer", failureModule.Version);
  }
  put("_ExceptMsg", message);
  put("_BugReport", fullReport);
  put("_LineBreak", CrLf);
}

}  // namespace dz
