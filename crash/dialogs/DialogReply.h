#pragma once
// The reply a dialog starts from: the handling state as the request preset it, so that
// a dialog only changes what its user chose.
#include <functional>

#include "dialogs/DialogFrame.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

inline TDialogReply InitialReply(const TDialogRequest& request) {
  TDialogReply reply;
  reply.NextWindow = TDialogWindow::None;
  reply.SendChosen = request.SendChosen;
  reply.ScreenshotChosen = request.ScreenshotChosen;
  reply.UserStepsText = request.UserStepsText;
  reply.SendReportChecked = HasOption(request, OptSendReportChecked);
  reply.AttachScreenshotChecked = HasOption(request, OptAttachScreenshotChecked);
  return reply;
}

// Called for the events a dialog raises in the program: the event's kind and its
// modifiable flag; returns the flag as the program's handlers left it.
using TRaiseDialogEvent = std::function<bool(TDialogEventKind, bool)>;

}  // namespace dz
