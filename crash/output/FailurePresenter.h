#pragma once
// Showing the failure in hand to the person: the failure dialog through the dialog helper,
// the report on a console program's standard error, or a web-server program's error page;
// and, after the dialog, the screenshot it took and the report on the clipboard.
#include <string>

#include "capture/engine/Engine.h"
#include "output/FailureDialog.h"

namespace dz {

// Runs on a reporter thread while the failing thread is stopped.
class TFailurePresenter {
 public:
  // `texts` are the report's texts, kept by its builder; the dialog writes an accepted
  // e-mail address into them.
  explicit TFailurePresenter(TReportTexts& texts) : texts_(texts) {}

  // The output a failure of `route` gets when a dialog is to be shown.
  TFailureOutput ChooseOutput(TDisplayRoute route) const;
  bool IsWebApplication() const;
  // The failure dialog, shown by the dialog helper (or the message on standard error).
  TDialogAnswer ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind);
  // A console program's report on standard error; throws when it cannot be written.
  void WriteConsole(const TVaviroExceptionRecord& record);
  // A web-server program's error page with `text` (and, when that cannot be sent, the
  // same text on standard error, which the web server keeps in its error log); false
  // when the page could not be sent.
  bool ShowWebError(TVaviroExceptionRecord& record, const std::string& text);
  // The picture the dialog helper took, written to `path` when the user kept it chosen.
  void SaveScreenshot(const std::string& path) const;
  // `text` on the clipboard, kept there by the dialog helper.
  void CopyToClipboard(const std::string& text);
  // A notice after the dialog (a delivery's result); `programGoesOn`: no fatal signal
  // ended the program, so its own message box may run.
  void ShowNotice(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text, bool error,
                  bool programGoesOn);
  // The last dialog could not be shown (no steps request follows then).
  bool DialogUnavailable() const { return dialog_.DialogUnavailable; }

 private:
  TReportTexts& texts_;
  TFailureDialog dialog_{texts_};
};

}  // namespace dz
