#pragma once
// Telling the user about a failure: the dialog the options choose, shown by the dialog
// helper, its answers applied to the handling state, the options and the report. When
// that dialog cannot be shown at a visible display, the message still reaches the person
// in a plain message box (the helper's, else the program's own); where no person can see
// a window, the message goes to standard error with the reason. Runs on the handling thread.
#include <string>

#include "capture/engine/Engine.h"
#include "dialogs/protocol/DialogProtocol.h"
#include "report/ReportBuilder.h"

namespace dz {

// The per-user settings file "DidaziZez.ini": $XDG_CONFIG_HOME/DidaziZez/, else
// ~/.config/DidaziZez/ (the folder is made when missing).
std::string DialogSettingsPath();

// The program's own message box, for when the dialog helper shows nothing at all. The
// program's window toolkit installs it, since this layer knows no toolkit. It is called
// on the failing thread with the caption, the text, the error symbol (else the
// information one) and the longest wait for the person, and returns true once the box
// was shown; it declines (false) on a thread that does not run the program's windows.
using TOwnMessageBox = bool (*)(const std::string& caption, const std::string& text, bool error, int limitSeconds);
// Installs `show` (nullptr: none) and returns the one installed before.
TOwnMessageBox SetOwnMessageBox(TOwnMessageBox show);

// What the helper is told for one dialog.
TDialogRequest MakeDialogRequest(const TVaviroModuleOptions& o, const TFailureContext& failure,
                                 const TReportTexts& texts, TDialogWindow window, bool forcedDetailed, bool beep);

class TFailureDialog {
 public:
  // `texts` are the report's texts; an accepted e-mail address is written into them.
  explicit TFailureDialog(TReportTexts& texts) : texts_(texts) {}

  // One call of the flow: the dialog `kind` (with a hand-over from the classic dialog,
  // the detailed one, forced). The answer's ShowDetailedAgain asks to be called again.
  TDialogAnswer Show(TVaviroExceptionRecord& record, TDialogKind kind);

  // Writes the screenshot the helper took (when the user kept it chosen) to `path`;
  // false when there is none.
  bool SaveScreenshot(const std::string& path) const;
  // Puts `text` on the clipboard through the helper, which keeps it there after the
  // program has ended; false (and nothing waits) where no helper or display is there.
  bool CopyToClipboard(const std::string& text);
  // A message box through the helper (the information or the error symbol), else the
  // program's own; where nobody can see one, "caption: text" on standard error.
  // `programGoesOn`: no fatal signal ended the program, so its own message box may run.
  void ShowNotice(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text, bool error,
                  bool programGoesOn = true);

  // Where the helper is looked for (tests point it elsewhere); empty: FindDialogHelper().
  std::string HelperPath;
  // Set when the last dialog could not be shown (also when a plain message box took its
  // place); no steps request follows then.
  bool DialogUnavailable = false;
  // Why, for the user on standard error and for the reporter's error record.
  std::string UnavailableReason;

 private:
  std::optional<TDialogReply> Run(TVaviroExceptionRecord& record, const TDialogRequest& request,
                                  bool keepAfterReply = false);
  bool ShowPlainMessage(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text, bool error,
                        bool ownBoxAllowed);
  void Apply(TVaviroExceptionRecord& record, const TDialogReply& reply, TDialogAnswer& answer);
  void AskForSteps(TVaviroExceptionRecord& record, const TVaviroModuleOptions& o, bool sendChosen);

  TReportTexts& texts_;
  std::string screenshot_;  // PNG bytes
  bool beeped_ = false;
  bool handedOver_ = false;
};

}  // namespace dz
