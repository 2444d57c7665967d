/*
 * Gives the engine a full set of failure steps whose only outputs are report text and a dialog
 * answer, so engine tests can run the whole failure path without windows, files or mail.
 * BuildReport stores the identifier it receives in `lastId`, so a test can compare it with what
 * later steps saw. AddCustomInformation appends to the report text built earlier. ShowDialog takes
 * the send choice from the record's options. Every other step does nothing or returns a fixed
 * value.
 */
#pragma once
// Failure steps for tests of the engine alone: a minimal report text (type, message,
// identifier and the stack's lines), the dialog answering as its options preset it, and
// no duplicate check, log or delivery. Tests override the steps they watch.
#include <cstdio>
#include <sstream>
#include <string>

#include "capture/engine/Engine.h"
#include "platform/Modules.h"

namespace dz {

struct TFakeFailureSteps : IFailureSteps {
  std::string lastId;  // the identifier of the last report built

  std::string BuildReport(const TVaviroExceptionRecord& record, const std::string& id) override {
    lastId = id;
    std::ostringstream text;
    const TFailureObject* f = record.FailureObject;
    text << "Type    : " << (f ? f->className : "") << "\r\n";
    // When no custom message is set and a failure object exists, its own message is used.
    // Otherwise the custom message is used, which is empty if neither is present.
    text << "Message : " << (CustomFailureMessage().empty() && f ? f->message : CustomFailureMessage()) << "\r\n";
    text << "ID      : " << id << "\r\n";
    if (record.Stack) {
      for (std::size_t i = 0; i < record.Stack->Count(); ++i) {
        const TStackEntry& e = (*record.Stack)[i];
        // Hidden entries never appear in the report.
        if (e.Kind == TEntryKind::Hidden) continue;
        char address[32];
        // The address is printed as 16 zero-padded hex digits; for example, 0x401000 becomes
        // 0000000000401000.
        std::snprintf(address, sizeof address, "%016lx", static_cast<unsigned long>(e.CodeAddress));
        // Produces "address module unit Class::Routine line". The "::" appears only when the entry
        // has a class.
        text << address << " " << (e.Module ? FilePart(e.Module->FileName) : "") << " " << e.UnitText << " "
             << e.ClassText << (e.ClassText.empty() ? "" : "::") << e.RoutineText << " " << e.SourceLine << "\r\n";
      }
    }
    return text.str();
  }
  void AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) override {
    // Appends to the text already in the record: a heading, then each line ended by CRLF.
    record.ReportText += "Custom Information:\r\n";
    for (const auto& line : lines) record.ReportText += line + "\r\n";
  }
  void AddRequest(TVaviroExceptionRecord&) override {}
  int BuildProgress() const override { return 0; }
  bool CheckDuplicate(TVaviroExceptionRecord&, bool) override { return false; }
  void ExportEnvironment(const TVaviroExceptionRecord&) override {}
  TDialogAnswer ShowDialog(TVaviroExceptionRecord& record, TDialogKind) override {
    TDialogAnswer answer;
    // The user's choice is simply what the SendReportChecked option presets.
    answer.SendChosen = OptionsOf(record).DialogOptions().Contains(TDialogOption::SendReportChecked);
    return answer;
  }
  void SaveScreenshot(TVaviroExceptionRecord&) override {}
  void CopyToClipboard(TVaviroExceptionRecord&) override {}
  // Always routes output to the dialog, whatever the display route.
  TFailureOutput ChooseOutput(TDisplayRoute) override { return TFailureOutput::Dialog; }
  bool IsWebApplication() override { return false; }
  void WriteConsole(const TVaviroExceptionRecord&) override {}
  bool ShowWebError(TVaviroExceptionRecord&, const std::string&) override { return false; }
  void ResetLogOnNewVersion(const TVaviroExceptionRecord&) override {}
  void StoreReport(TVaviroExceptionRecord&, bool, bool) override {}
  std::string WriteMinidump(TVaviroExceptionRecord&) override { return {}; }
  // Delivery always reports success.
  bool Deliver(TVaviroExceptionRecord&, bool) override { return true; }
};

}  // namespace dz
