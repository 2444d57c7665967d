#pragma once
// The engine's report steps for this process: the report is built from a snapshot of
// the live failure, and custom information, the reproduce request and the user's
// e-mail address are written into it.
#include "capture/engine/Engine.h"
#include "output/FailureDialog.h"
#include "report/ReportBuilder.h"

namespace dz {

// The snapshot of the failure being processed, read from the live process.
TReportSnapshot LiveSnapshot(const TVaviroExceptionRecord& record, const std::string& exceptionId);
// A ucontext of this platform as the report's register set.
TCpuContext CpuContextOf(const ucontext_t* context);

// Every step runs on a reporter thread while the failing thread is stopped.
class TReportSteps : public IFailureSteps {
 public:
  std::string BuildReport(const TVaviroExceptionRecord& record, const std::string& id) override;
  void AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) override;
  void ExportEnvironment(const TVaviroExceptionRecord& record) override;
  bool CheckDuplicate(TVaviroExceptionRecord& record, bool count) override;
  void ResetLogOnNewVersion(const TVaviroExceptionRecord& record) override;
  void StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) override;

  // The reproduce request block, when asked for and the user typed steps.
  void AddRequest(TVaviroExceptionRecord& record) override;
  void PatchUserEmail(TVaviroExceptionRecord& record, const std::string& address);
  // The failure dialog, shown by the dialog helper (or the message on standard error).
  TDialogAnswer ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind) override;
  // A console program's report on standard error; a web-server program's error page
  // (and, when that cannot be sent, the same text on standard error, which the web
  // server keeps in its error log).
  TFailureOutput ChooseOutput(TDisplayRoute route) override;
  bool IsWebApplication() override;
  void WriteConsole(const TVaviroExceptionRecord& record) override;
  bool ShowWebError(TVaviroExceptionRecord& record, const std::string& text) override;
  // "Screenshot.png" in the temporary folder, from the picture the dialog helper took.
  void SaveScreenshot(TVaviroExceptionRecord& record) override;
  // The whole report, kept on the clipboard by the dialog helper.
  void CopyToClipboard(TVaviroExceptionRecord& record) override;
  // With AttachXmlCopy, the XML form of the log copy in `tempFolder`, names deciphered
  // with the password the password-request events give.
  void WriteXmlCopy(TVaviroExceptionRecord& record, const std::string& tempFolder);
  const TReportTexts& Texts() const { return texts_; }
  // The program's version number in the report (item 1.3).
  const std::string& ProgramVersion() const { return version_; }
  int BuildProgress() const override { return progress_; }

  // A folder of this user's own for the files of the report in hand (screenshot, log copy,
  // archive), made on first use: fixed names in the shared temporary folder could be
  // taken over or read by another user. Empty when it cannot be made.
  const std::string& WorkFolder();
  // Hands the folder over (to a delivery that goes on in the background) or deletes it
  // with its files; the next report gets a new one.
  std::string ReleaseWorkFolder();
  void RemoveWorkFolder();

 protected:
  TFailureDialog& Dialog() { return dialog_; }

 private:
  std::string workFolder_;
  TReportTexts texts_;
  TFailureDialog dialog_{texts_};
  std::string version_;  // the program's version number in the report (item 1.3)
  int progress_ = 0;
};

}  // namespace dz
