#pragma once
// The messages between the crash reporter and its dialog helper (dzdialog), a separate
// program: a crashed process must not run a window system's event loop, and one whose
// heap may be damaged should not build windows. Messages travel over a socket pair as
// frames: a 32-bit little-endian length, then the body (a kind byte, the protocol
// version, the fields). Both sides use this one file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dz {

inline constexpr std::uint32_t DialogProtocolVersion = 4;
inline constexpr std::uint32_t MaxDialogFrame = 64u << 20;  // a report text with every section fits

enum class TDialogMessageKind : std::uint8_t {
  Request = 1,      // reporter -> helper: show the failure dialog (or the steps request)
  Reply = 2,        // helper -> reporter: what the user chose; the helper is done
  Event = 3,        // helper -> reporter: raise an event in the program and answer
  EventAnswer = 4,  // reporter -> helper: the event's modifiable flag after the handlers
  Progress = 5,     // reporter -> helper: what the send progress window shows next, or its end
};

// Which window the helper shows. Clipboard shows none: the helper puts ClipboardText on
// the clipboard, answers, and keeps it there after the program has ended, until another
// program takes the clipboard or a bound time passes. Progress shows the send progress
// window: the helper answers once it is painted, then follows the Progress messages until
// one closes it or the reporter's end of the channel goes away.
enum class TDialogWindow : std::uint8_t {
  None = 0, MessageBox = 1, Classic = 2, Detailed = 3, StepsRequest = 4, Clipboard = 5, Progress = 6,
};

enum class TDialogEventKind : std::uint8_t { CustomButton = 1, ExitAction = 2 };

// One row of a list page of the detailed dialog (call stack, modules, processes), built
// by the reporter: its cells, or a group header with its text and colour class.
struct TDialogListRow {
  std::vector<std::string> Cells;
  std::string Header;
  bool IsGroup = false;
  int ColourClass = 0;
  int Icon = -1;  // 0 library, 1 package, 2 program, 3 source line
  std::uint32_t ModuleId1 = 0, ModuleId2 = 0;  // the module of a call-stack row, for go-to-source
  bool operator==(const TDialogListRow&) const = default;
};

// Everything the dialogs read: the handling state, the options they consult, the texts.
struct TDialogRequest {
  TDialogWindow Window = TDialogWindow::None;
  bool ForcedDetailed = false;
  bool Beep = false;
  // Handling state as preset by the engine.
  bool SendChosen = false;
  bool ScreenshotChosen = false;
  bool Duplicate = false;
  int FailureCount = 1;
  // Options (dialog options as their bit set; the rest as the dialogs need them).
  std::uint32_t DialogOptionBits = 0;  // bit n = TDialogOption n
  bool MailDelivery = false;           // MailDelivery is not None
  bool MailClientDelivery = false;     // MailDelivery is MailClient
  bool WebDelivery = false;            // WebDelivery is not None
  bool AttachScreenshot = false;       // the delivery option
  bool LogUserSteps = false;
  bool ModulesAndProcessesSections = false;
  bool AssemblerAndCpuSections = false;
  int ExitButtonAction = 0;  // 0 none, 1 terminate, 2 restart
  int ErrorsBeforeExitButton = 3;
  int DialogAutoCloseSeconds = 0;
  int FirstDetailsPage = 0;
  std::string SupportPageAddress;
  std::string UserStepsText;
  std::vector<std::string> Texts;  // the options' text table, by index
  std::string ExceptionMessage;
  // Report texts.
  std::string GeneralText, CallStackText, ModulesText, ProcessesText, AssemblerText, CpuText, FullText;
  // Where the dialog goes, and the program's windows (transient parent, screenshot).
  int WorkLeft = 0, WorkTop = 0, WorkWidth = 0, WorkHeight = 0;
  std::vector<std::uint64_t> WindowIds;
  std::string SettingsPath;  // "DidaziZez.ini"
  bool ScreenshotActiveWindowOnly = false;  // else the whole screen, taken before the dialog shows
  std::string ClipboardText;
  // The detailed dialog's list pages, and where a call-stack line's go-to-source request goes.
  std::vector<TDialogListRow> CallStackRows, ModuleRows, ProcessRows;
  std::uint32_t DevelopmentEnvironmentId = 0;
  // The General, Assembler and CPU texts coloured as rich text (RTF), for their pages.
  std::string GeneralRtf, AssemblerRtf, CpuRtf;
  // The send progress window: modal (centred, kept in front) or in the work area's corner.
  bool ProgressModal = false;
  // A message box with the information symbol (a notice, not a failure).
  bool Information = false;
  bool operator==(const TDialogRequest&) const = default;
};

struct TDialogReply {
  TDialogWindow NextWindow = TDialogWindow::None;  // the dialog request after it closed
  bool SendChosen = false;
  bool ScreenshotChosen = false;
  bool CopyChosen = false;
  bool ExitRequested = false;
  bool DialogCancelled = false;
  bool DialogPainted = false;
  bool DialogUnavailable = false;
  bool SendReportChecked = false;
  bool AttachScreenshotChecked = false;
  std::string MailSender;     // empty: unchanged
  std::string UserStepsText;
  std::string Screenshot;     // PNG bytes, when one was taken
  bool operator==(const TDialogReply&) const = default;
};

struct TDialogEvent {
  TDialogEventKind Kind = TDialogEventKind::CustomButton;
  bool Flag = false;  // close-dialog flag, or the exit request
};

// One change of the send progress window: a new status line, a new bar position, or its
// end (applied after the rest of the message).
struct TDialogProgress {
  bool HasStatus = false;
  std::string Status;
  int Position = -1;  // 0 to 100; below 0: unchanged
  bool Close = false;
  bool operator==(const TDialogProgress&) const = default;
};

// One decoded frame body.
struct TDialogMessage {
  TDialogMessageKind Kind = TDialogMessageKind::Request;
  TDialogRequest Request;
  TDialogReply Reply;
  TDialogEvent Event;
  TDialogProgress Progress;
};

// A whole frame (length included) for each message.
std::string EncodeDialogRequest(const TDialogRequest& request);
std::string EncodeDialogReply(const TDialogReply& reply);
std::string EncodeDialogEvent(const TDialogEvent& event, bool answer);
std::string EncodeDialogProgress(const TDialogProgress& progress);

// The body of a frame (without its length); nothing when it is truncated, of another
// protocol version, or of an unknown kind.
std::optional<TDialogMessage> DecodeDialogMessage(const std::string& body);

// Blocking frame I/O on a socket. ReadDialogFrame waits at most `timeoutMs` (-1: no
// bound) for the whole frame, however its bytes trickle in; false on end of stream,
// error, timeout or a frame longer than MaxDialogFrame. WriteDialogFrame with a bound
// takes at most that long for the whole frame, however slowly the peer reads; a frame
// cut off so leaves the channel unusable.
bool WriteDialogFrame(int fd, const std::string& frame, int timeoutMs = -1);
bool ReadDialogFrame(int fd, std::string& body, int timeoutMs);

}  // namespace dz
