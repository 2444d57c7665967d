#pragma once
// Showing the window a dialog request names, modally, and answering with the reply.
#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogReply.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// Shows request.Window and waits for it to close:
// - None and Clipboard show nothing, MessageBox the failure message box; all count as
//   shown. Progress shows nothing here either: the send progress window lives on its
//   channel (RunProgressWindow).
// - Classic, Detailed and StepsRequest open their dialogs; `raiseEvent` carries the help button's
//   custom-button event to the program (empty: no handlers). A dialog that was never
//   painted (no visible display) ends at once and the reply says DialogUnavailable.
// The exit request in the reply is the user's; the reporter raises the exit-action event
// for it.
TDialogReply RunDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent,
                       const TDialogEnvironment& environment = {});

}  // namespace dz
