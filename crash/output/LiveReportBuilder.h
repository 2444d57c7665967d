#pragma once
// The report of the failure in hand, built from the live process: its text from a snapshot
// of the failure, the blocks written into it afterwards (custom information, the reproduce
// request, the user's e-mail address), its place in the log, and a private folder for the
// files that go with it.
#include "capture/engine/Engine.h"
#include "report/ReportBuilder.h"

namespace dz {

// The snapshot of the failure being processed, read from the live process.
TReportSnapshot LiveSnapshot(const TVaviroExceptionRecord& record, const std::string& exceptionId);
// A ucontext of this platform as the report's register set.
TCpuContext CpuContextOf(const ucontext_t* context);

// Runs on a reporter thread while the failing thread is stopped.
class TLiveReportBuilder {
 public:
  TLiveReportBuilder() = default;
  TLiveReportBuilder(const TLiveReportBuilder&) = delete;  // the presenter keeps a reference to the texts
  TLiveReportBuilder& operator=(const TLiveReportBuilder&) = delete;

  std::string BuildReport(const TVaviroExceptionRecord& record, const std::string& id);
  void AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines);
  // The reproduce request block, when asked for and the user typed steps.
  void AddRequest(TVaviroExceptionRecord& record);
  void PatchUserEmail(TVaviroExceptionRecord& record, const std::string& address);
  // The failure's facts in the environment, for programs the exit action starts.
  void ExportEnvironment(const TVaviroExceptionRecord& record);

  // Whether the log holds the failure already (with `count`, counting it once more).
  bool CheckDuplicate(TVaviroExceptionRecord& record, bool count);
  void ResetLogOnNewVersion(const TVaviroExceptionRecord& record);
  // Adds the report to the log (unless it is a duplicate) and, with `save`, writes the
  // log; throws when the log cannot be read or written.
  void StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save);
  // With AttachXmlCopy, the XML form of the log copy in `tempFolder`, names deciphered
  // with the password the password-request events give.
  void WriteXmlCopy(TVaviroExceptionRecord& record, const std::string& tempFolder);
  // The failure's minidump beside the log, named in the report; its path, or empty.
  std::string WriteMinidump(TVaviroExceptionRecord& record);

  TReportTexts& Texts() { return texts_; }
  const TReportTexts& Texts() const { return texts_; }
  // The program's version number in the report (item 1.3).
  const std::string& ProgramVersion() const { return version_; }
  // Where the builder is while it builds: names the section an internal error hit.
  int BuildProgress() const { return progress_; }

  // A folder of this user's own for the files of the report in hand (screenshot, log copy,
  // archive), made on first use: fixed names in the shared temporary folder could be
  // taken over or read by another user. Empty when it cannot be made.
  const std::string& WorkFolder();
  // Hands the folder over (to a delivery that goes on in the background) or deletes it
  // with its files; the next report gets a new one.
  std::string ReleaseWorkFolder();
  void RemoveWorkFolder();

 private:
  std::string workFolder_;
  TReportTexts texts_;
  std::string version_;
  int progress_ = 0;
};

}  // namespace dz
