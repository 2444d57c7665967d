#pragma once
// Warnings of the logging, dialog and delivery steps, and the crash reporter's own
// internal errors (silent for end users).
#include <exception>
#include <string>

namespace dz {

enum class TDidaziZezErrorCode : int {
  eeNone = 0, eeShowError = 1, eeLogError = 2, eeEmailMAPIError = 3, eeEmailShellError = 4,
  eeEmailSMTPError = 5, eeWebHTTPError = 6, eeWebHTTPSError = 7, eeWebFTPError = 8, eeWebTrakerError = 9,
};
const char* ErrorCodeName(TDidaziZezErrorCode code);

// Records the last error for the events and dialogs; also written to the debugger
// output. For delivery codes (5-9) a box shows it when the progress dialog asks.
void Warn(TDidaziZezErrorCode code, const std::string& message);
// "[section] message" from the exception being handled (call inside a catch).
void WarnFromException(TDidaziZezErrorCode code, const std::string& section);
void ClearLastError();
TDidaziZezErrorCode LastErrorCode();
std::string LastErrorMessage();
// Set by the progress dialog while delivery warnings are to be shown in a box.
void SetShowDeliveryWarnings(bool show);

// A step of the crash reporter itself failed (call inside a catch). Writes the
// internal-error report only inside the IDE or under a debugger.
void InternalError(const std::string& section);
// That report's text (call inside the catch): the exception's address with its module,
// the 32 bytes there, the class of the failure processed last, the exception's class
// and message, and the call stack from the throw.
std::string InternalErrorText(const std::string& section);
// The debugger-output line of a warning: its code, the address of the exception being
// handled (0 outside a catch) and the message.
std::string WarningText(TDidaziZezErrorCode code, const std::string& message);

// True when a debugger traces this process (TracerPid in /proc/self/status), not the
// process's own guardian holding it during a report.
bool DebuggerAttached();
// Writes a line to the debugger's output (standard error) when a debugger traces us.
void DebuggerOutput(const std::string& line);

}  // namespace dz
