/*
 * Forwards each step of presenting a failure either to the failure dialog it owns or to the free
 * output functions, so a reporter thread needs only one object. The dialog is built on the same
 * report texts this object holds by reference.
 */
#include "output/FailurePresenter.h"

#include "capture/engine/Warnings.h"
#include "output/ConsoleOutput.h"
#include "output/OutputRoute.h"
#include "output/ProgramKind.h"
#include "output/WebErrorOutput.h"

namespace dz {

// The qualified name reaches the free function of the same name instead of calling this method
// again.
TFailureOutput TFailurePresenter::ChooseOutput(TDisplayRoute route) const { return dz::ChooseOutput(route); }

bool TFailurePresenter::IsWebApplication() const { return dz::IsWebApplication(); }

TDialogAnswer TFailurePresenter::ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind) {
  return dialog_.Show(record, kind);
}

void TFailurePresenter::WriteConsole(const TVaviroExceptionRecord& record) {
  WriteConsoleReport(OptionsOf(record), texts_.FullReportText);
}

// When the page cannot be sent, the text goes to the console report instead. An exception there
// becomes a warning, so the caller only ever sees false.
bool TFailurePresenter::ShowWebError(TVaviroExceptionRecord& record, const std::string& text) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  if (dz::ShowWebError(o, text)) return true;
  try {
    WriteConsoleReport(o, text);
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeShowError, "Console");
  }
  return false;
}

void TFailurePresenter::SaveScreenshot(const std::string& path) const { dialog_.SaveScreenshot(path); }

void TFailurePresenter::CopyToClipboard(const std::string& text) { dialog_.CopyToClipboard(text); }

void TFailurePresenter::ShowNotice(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text,
                                   bool error, bool programGoesOn) {
  dialog_.ShowNotice(o, caption, text, error, programGoesOn);
}

}  // namespace dz
