#include "dialogs/RunDialog.h"

#include <QApplication>

#include "dialogs/ClassicDialog.h"
#include "dialogs/DetailedDialog.h"
#include "dialogs/ErrorMessageBox.h"
#include "dialogs/StepsRequestDialog.h"

namespace dz {

TDialogReply RunDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent,
                       const TDialogEnvironment& environment) {
  if (request.Beep && request.Window != TDialogWindow::MessageBox) QApplication::beep();

  TDialogReply reply = InitialReply(request);
  bool opened = false;
  switch (request.Window) {
    case TDialogWindow::None:
    case TDialogWindow::Clipboard:  // no window: the helper's own loop keeps the clipboard
    case TDialogWindow::Progress:   // fed from the channel: RunProgressWindow shows it
      reply.DialogPainted = true;
      break;
    case TDialogWindow::MessageBox:
      ShowFailureMessageBox(request);
      reply.DialogPainted = true;
      break;
    case TDialogWindow::Detailed: {
      TDetailedDialog dialog(request, raiseEvent, environment);
      dialog.exec();
      reply = dialog.Reply();
      opened = true;
      break;
    }
    case TDialogWindow::Classic: {
      TClassicDialog dialog(request, raiseEvent, environment);
      dialog.exec();
      reply = dialog.Reply();
      opened = true;
      break;
    }
    case TDialogWindow::StepsRequest: {
      TStepsRequestDialog dialog(request, environment);
      dialog.exec();
      reply = dialog.Reply();
      opened = true;
      break;
    }
  }

  // A dialog the display never showed has answered nothing; the reporter tells the user
  // another way.
  if (opened && !reply.DialogPainted) {
    reply.NextWindow = TDialogWindow::None;
    reply.DialogUnavailable = true;
  }
  return reply;
}

}  // namespace dz
