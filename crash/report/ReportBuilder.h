#pragma once
// The whole report text of one failure, and the few changes made to it afterwards:
// inserted blocks, the user's e-mail address, and its export to the environment.
#include <string>
#include <utility>
#include <vector>

#include "dialogs/protocol/DialogProtocol.h"

#include "capture/options/ModuleOptions.h"
#include "report/ReportSnapshot.h"

namespace dz {

struct TReportTexts {
  std::string GeneralText;
  std::string CallStackText, ModulesText, ProcessesText;
  std::vector<TDialogListRow> CallStackRows, ModuleRows, ProcessRows;  // the detailed dialog's lists
  std::string AssemblerText;
  std::string CpuText;
  std::string FullReportText;
  std::string ReportToSend;
};

inline const char* const ReportTitle = "DidaziZez 6.1.01 RC 1";

// The title line, a blank line and the numbered general section.
std::string GeneralSection(const std::vector<TGeneralItem>& items, const TVaviroModuleOptions& o);

// `progress` is told the section being built, so an internal failure can name it.
TReportTexts BuildReport(const TReportSnapshot& s, const TVaviroModuleOptions& o, int* progress = nullptr);

using TNameValues = std::vector<std::pair<std::string, std::string>>;
// Appends a numbered block to the general section in `texts` and in `recordText`.
void InsertBlock(TReportTexts& texts, std::string& recordText, unsigned firstHeaderNumber, const std::string& caption,
                 const TNameValues& pairs);
// "name=value" lines as pairs; a line without "=" is a name with an empty value.
TNameValues NameValuePairs(const std::vector<std::string>& lines);

// The value of item 3.3 in one text replaced by `address`; unchanged without the item.
std::string PatchEmailIn(const std::string& text, const std::string& address);
void PatchUserEmail(TReportTexts& texts, std::string& recordText, const std::string& address);

struct TModuleFacts {
  bool Present = false;
  std::string FileName, Description, Version;
};
// Sets _MainModuleName/Desc/Ver, _ExceptModuleName/Desc/Ver, _ExceptMsg, _BugReport and _LineBreak.
void ExportEnvironment(const TModuleFacts& mainModule, const TModuleFacts& failureModule, const std::string& message,
                       const std::string& fullReport);

}  // namespace dz
