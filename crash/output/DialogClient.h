#pragma once
// The reporter's side of the dialog helper: finding `dzdialog`, telling whether a person
// can see a window at all, and running one dialog in it with every wait bounded. Runs on
// the handling thread, never in a signal handler.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// The helper beside the running program, else in the folder $DZDIALOG_PATH names; empty
// when neither holds an executable `dzdialog`.
std::string FindDialogHelper();
// Waits until `fd` has something to read (a message or its end), at most `timeoutMs`.
bool Readable(int fd, int timeoutMs);

// Why no window would be seen: no display to connect to, or a Qt platform that shows
// nothing ("offscreen", "minimal"); empty when a person can see one.
std::string NoVisibleDisplayReason();

// One run of the helper: started on a new socket pair whose other end is its descriptor
// 3, and ended and collected (killed when it still runs) when the object goes, unless it
// was released.
class TDialogHelperProcess {
 public:
  TDialogHelperProcess() = default;
  TDialogHelperProcess(const TDialogHelperProcess&) = delete;
  TDialogHelperProcess& operator=(const TDialogHelperProcess&) = delete;
  ~TDialogHelperProcess();

  // Starts `helper --channel 3`; on success `channel` is the reporter's end of the pair
  // (closed on exec, for the caller to close). A `detached` helper, one that may outlive
  // the program, gets /dev/null as its standard streams. False with the reason in `error`.
  bool Start(const std::string& helper, int& channel, std::string& error, bool detached = false);
  pid_t Pid() const { return pid_; }
  // Leaves the helper running on its own.
  void Release() { pid_ = 0; }
  // True once the helper has ended (collected here, so it leaves no zombie).
  bool Ended();
  // The signal that ended the helper (0: it exited, or has not ended).
  int EndSignal() const { return endSignal_; }
  // Waits at most `timeoutMs` for the helper to end; kills it past that. Always collected.
  void Stop(int timeoutMs);

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
  int endSignal_ = 0;
};

// Raises an event the dialog asks for in the program; returns its modifiable flag.
using TDialogEventRaiser = std::function<bool(TDialogEventKind kind, bool flag)>;

// Starts `helper` on a socket pair, sends `request`, answers the events it asks for, and
// returns its reply. Waits at most `limitSeconds` in all and notices at once when the
// helper ends; a helper that is killed, hangs or answers garbage gives nothing, with
// the reason in `error`, and is never waited for again.
// With `keepAfterReply` the helper is left running once it has answered (it keeps the
// clipboard); it is then neither waited for nor stopped. A helper that ended without an
// answer leaves the signal that ended it (0: it exited) in `endSignal`, when given.
std::optional<TDialogReply> RunDialogHelper(const std::string& helper, const TDialogRequest& request,
                                            const TDialogEventRaiser& raise, int limitSeconds, std::string& error,
                                            bool keepAfterReply = false, int* endSignal = nullptr);

}  // namespace dz
