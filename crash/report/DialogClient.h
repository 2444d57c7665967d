#pragma once
// The reporter's side of the dialog helper: finding `dzdialog`, telling whether a person
// can see a window at all, and running one dialog in it with every wait bounded. Runs on
// the handling thread, never in a signal handler.
#include <functional>
#include <optional>
#include <string>

#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// The helper beside the running program, else in the folder $DZDIALOG_PATH names; empty
// when neither holds an executable `dzdialog`.
std::string FindDialogHelper();

// Why no window would be seen: no display to connect to, or a Qt platform that shows
// nothing ("offscreen", "minimal"); empty when a person can see one.
std::string NoVisibleDisplayReason();

// Raises an event the dialog asks for in the program; returns its modifiable flag.
using TDialogEventRaiser = std::function<bool(TDialogEventKind kind, bool flag)>;

// Starts `helper` on a socket pair, sends `request`, answers the events it asks for, and
// returns its reply. Waits at most `limitSeconds` in all and notices at once when the
// helper ends; a helper that is killed, hangs or answers garbage gives nothing, with
// the reason in `error`, and is never waited for again.
// With `keepAfterReply` the helper is left running once it has answered (it keeps the
// clipboard); it is then neither waited for nor stopped.
std::optional<TDialogReply> RunDialogHelper(const std::string& helper, const TDialogRequest& request,
                                            const TDialogEventRaiser& raise, int limitSeconds, std::string& error,
                                            bool keepAfterReply = false);

}  // namespace dz
