#include "output/FailureDialog.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "capture/engine/Events.h"
#include "capture/engine/Marshalling.h"
#include "capture/engine/Warnings.h"
#include "output/DialogClient.h"
#include "report/RichText.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace dz {

namespace {
constexpr const char* CannotShow = "Cannot show the DialogBox window.";
constexpr int PersonWaitSeconds = 600;  // a person answering a dialog, typing steps included
constexpr int CaptionText = 3;          // "Error occurred"

std::atomic<TOwnMessageBox> ownMessageBox{nullptr};

// How long the helper is waited for: ten minutes for a person, ending a few seconds before
// the failing thread's own limit on its report, so that the report still goes on.
int HelperWaitSeconds(const TVaviroModuleOptions& o) {
  const int limit = o.DialogWaitSeconds();
  return limit > 0 ? std::min(PersonWaitSeconds, std::max(1, limit - 5)) : PersonWaitSeconds;
}

TDialogWindow WindowOf(TDialogKind kind) {
  switch (kind) {
    case TDialogKind::MessageBox: return TDialogWindow::MessageBox;
    case TDialogKind::Classic: return TDialogWindow::Classic;
    case TDialogKind::Detailed: return TDialogWindow::Detailed;
    default: return TDialogWindow::None;
  }
}

// The windows that tell of the failure itself; a steps request that fails has nothing to
// tell, the person has seen the failure already.
bool TellsTheFailure(TDialogWindow window) {
  return window == TDialogWindow::MessageBox || window == TDialogWindow::Classic || window == TDialogWindow::Detailed;
}

// A helper ended by a signal that comes from outside (a person, or the session ending)
// was closed on purpose; one that crashed or exited by itself failed to show its dialog.
bool EndedOnPurpose(int signal) {
  return signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT;
}

// A message box with nothing but its caption and text: the smallest request the helper
// takes, with no report in it.
TDialogRequest PlainMessageRequest(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text,
                                   bool error) {
  TDialogRequest q;
  q.Window = TDialogWindow::MessageBox;
  for (int i = 0; i < CaptionText; ++i) q.Texts.push_back(o.GetText(i));
  q.Texts.push_back(caption);
  q.ExceptionMessage = text;
  q.Information = !error;
  return q;
}

// The program's own box, run on the failing thread (the one that runs the windows when
// the failure came from them); false when none is installed, it declined, or events
// are suppressed.
bool ShowOwnMessageBox(const std::string& caption, const std::string& text, bool error, int limitSeconds) {
  const TOwnMessageBox show = ownMessageBox.load();
  if (!show) return false;
  bool shown = false;
  RunOnFailingThread([&] { shown = show(caption, text, error, limitSeconds); });
  return shown;
}

// The program goes on after the failure in hand (a fatal signal ends it; the record of
// such a failure carries the signal's information). Only then may its own windows run.
bool ProgramGoesOn(const TVaviroExceptionRecord* record) { return !record || !record->SystemRecord; }
}  // namespace

TOwnMessageBox SetOwnMessageBox(TOwnMessageBox show) { return ownMessageBox.exchange(show); }

std::string DialogSettingsPath() {
  std::string folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) folder = config;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + "/.config";
  else folder = "/tmp";
  mkdir(folder.c_str(), 0700);
  folder += "/DidaziZez";
  mkdir(folder.c_str(), 0700);
  return folder + "/DidaziZez.ini";
}

TDialogRequest MakeDialogRequest(const TVaviroModuleOptions& o, const TFailureContext& failure,
                                 const TReportTexts& texts, TDialogWindow window, bool forcedDetailed, bool beep) {
  TDialogRequest q;
  q.Window = window;
  q.ForcedDetailed = forcedDetailed;
  q.Beep = beep;
  q.MailDelivery = o.MailDelivery() != TMailDelivery::None;
  q.MailClientDelivery = o.MailDelivery() == TMailDelivery::MailClient;
  q.WebDelivery = o.WebDelivery() != TWebDelivery::None;
  q.SendChosen = q.MailDelivery || q.WebDelivery;
  q.AttachScreenshot = o.DeliveryOptions().Contains(TDeliveryOption::AttachScreenshot);
  q.ScreenshotChosen = q.AttachScreenshot;
  q.Duplicate = failure.Duplicate;
  q.FailureCount = failure.FailuresShown;
  for (int bit = 0; bit < 16; ++bit)
    if (o.DialogOptions().Contains(static_cast<TDialogOption>(bit))) q.DialogOptionBits |= 1u << bit;
  q.LogUserSteps = o.LogFileOptions().Contains(TLogFileOption::LogUserSteps);
  q.ModulesAndProcessesSections = o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections);
  q.AssemblerAndCpuSections = o.LogFileOptions().Contains(TLogFileOption::AssemblerAndCpuSections);
  q.ExitButtonAction = static_cast<int>(o.ExitButtonAction());
  q.ErrorsBeforeExitButton = o.ErrorsBeforeExitButton();
  q.DialogAutoCloseSeconds = o.DialogAutoCloseSeconds();
  q.FirstDetailsPage = static_cast<int>(o.FirstDetailsPage());
  q.SupportPageAddress = o.SupportPageAddress();
  q.UserStepsText = o.UserStepsText();
  for (int i = 0; i < TextCount; ++i) q.Texts.push_back(o.GetText(i));
  q.ExceptionMessage = failure.Message;
  q.GeneralText = texts.GeneralText;
  q.CallStackText = texts.CallStackText;
  q.ModulesText = texts.ModulesText;
  q.ProcessesText = texts.ProcessesText;
  q.CallStackRows = texts.CallStackRows;
  q.ModuleRows = texts.ModuleRows;
  q.ProcessRows = texts.ProcessRows;
  q.DevelopmentEnvironmentId = static_cast<std::uint32_t>(getppid());  // the program's starter
  // The coloured pages; the CPU page's memory dump starts at the stack column's end
  // (21 characters of the fixed font, about 8 pixels each).
  const TRtfFont font;
  q.GeneralRtf = GeneralToRtf(texts.GeneralText, font);
  q.AssemblerRtf = texts.AssemblerText.empty() ? std::string() : AssemblerToRtf(texts.AssemblerText, font);
  q.CpuRtf = texts.CpuText.empty() ? std::string() : CpuToRtf(texts.CpuText, font, 21 * 8);
  q.AssemblerText = texts.AssemblerText;
  q.CpuText = texts.CpuText;
  q.FullText = texts.FullReportText;
  q.SettingsPath = DialogSettingsPath();
  q.ScreenshotActiveWindowOnly = o.DeliveryOptions().Contains(TDeliveryOption::ScreenshotActiveWindowOnly);
  return q;
}

std::optional<TDialogReply> TFailureDialog::Run(TVaviroExceptionRecord& record, const TDialogRequest& request,
                                                bool keepAfterReply) {
  const std::string helper = HelperPath.empty() ? FindDialogHelper() : HelperPath;
  std::string why = NoVisibleDisplayReason();
  // At a visible display a simpler window may take the place of a failure's dialog.
  bool replaceable = why.empty() && TellsTheFailure(request.Window);
  if (why.empty() && helper.empty()) why = "the dialog helper dzdialog was found neither beside the program nor in $DZDIALOG_PATH";
  std::optional<TDialogReply> reply;
  if (why.empty()) {
    // Events the dialog asks for run here, in the program, and their answer goes back.
    const auto raise = [&record](TDialogEventKind kind, bool flag) {
      if (kind == TDialogEventKind::CustomButton) return RaiseCustomButtonClick(record);
      return flag && RaiseActionEvent(record, acBeforeClose);
    };
    const int waitSeconds = HelperWaitSeconds(OptionsOf(record));
    const auto started = std::chrono::steady_clock::now();
    int endSignal = 0;
    reply = RunDialogHelper(helper, request, raise, waitSeconds, why, keepAfterReply, &endSignal);
    // A helper ended from outside was closed on purpose; one that used up the wait leaves
    // no time for another window (the helper's wait ends to the millisecond, after its start).
    const auto waited = std::chrono::steady_clock::now() - started + std::chrono::milliseconds(100);
    if (EndedOnPurpose(endSignal) || waited >= std::chrono::seconds(waitSeconds)) replaceable = false;
    if (reply && !reply->DialogPainted) {
      why = "the dialog window was never shown";
      reply.reset();
    }
  }
  if (reply) return reply;
  // The dialog answered nothing; the error record says why.
  DialogUnavailable = true;
  UnavailableReason = why;
  Warn(TDidaziZezErrorCode::eeShowError, CannotShow);
  const TVaviroModuleOptions& o = OptionsOf(record);
  const std::string& caption = o.GetText(CaptionText);
  // A person at the display still learns of the failure, in a simpler window.
  if (replaceable && ShowPlainMessage(o, caption, request.ExceptionMessage, true, ProgramGoesOn(&record))) {
    std::fprintf(stderr, "(the dialog was not shown: %s; a plain message box was shown instead)\n", why.c_str());
    return std::nullopt;
  }
  // Nobody could be shown anything: the message goes to standard error.
  std::fprintf(stderr, "%s: %s\n(no dialog was shown: %s)\n", caption.c_str(), request.ExceptionMessage.c_str(),
               why.c_str());
  return std::nullopt;
}

// The helper's message box on a small request, else (when `ownBoxAllowed`) the
// program's own; true when one of them was shown.
bool TFailureDialog::ShowPlainMessage(const TVaviroModuleOptions& o, const std::string& caption,
                                      const std::string& text, bool error, bool ownBoxAllowed) {
  const std::string helper = HelperPath.empty() ? FindDialogHelper() : HelperPath;
  if (!helper.empty()) {
    std::string why;
    const auto reply =
        RunDialogHelper(helper, PlainMessageRequest(o, caption, text, error), nullptr, HelperWaitSeconds(o), why);
    if (reply && reply->DialogPainted) return true;
  }
  return ownBoxAllowed && ShowOwnMessageBox(caption, text, error, HelperWaitSeconds(o));
}

void TFailureDialog::Apply(TVaviroExceptionRecord& record, const TDialogReply& reply, TDialogAnswer& answer) {
  TVaviroModuleOptions& o = OptionsOf(record);
  answer.SendChosen = reply.SendChosen;
  answer.ScreenshotChosen = reply.ScreenshotChosen;
  answer.CopyChosen = reply.CopyChosen;
  answer.ShowDetailedAgain = reply.NextWindow == TDialogWindow::Detailed;
  if (!reply.Screenshot.empty()) screenshot_ = reply.Screenshot;
  handedOver_ = answer.ShowDetailedAgain;
  if (!TrimBlanks(reply.MailSender).empty()) {
    o.SetMailSender(TrimBlanks(reply.MailSender));
    PatchUserEmail(texts_, record.ReportText, TrimBlanks(reply.MailSender));
  }
  o.SetUserStepsText(reply.UserStepsText);
  if (reply.ExitRequested) {
    // The program may keep itself running: the exit-action event with the request as its flag.
    ClearLastError();
    if (RaiseActionEvent(record, acBeforeClose)) Engine().ExitRequested = true;
  }
}

void TFailureDialog::AskForSteps(TVaviroExceptionRecord& record, const TVaviroModuleOptions& o, bool sendChosen) {
  if (DialogUnavailable || FailureOf(record).Duplicate || !o.LogFileOptions().Contains(TLogFileOption::LogUserSteps) ||
      !(sendChosen || o.WriteLogFile()))
    return;
  TDialogRequest steps = MakeDialogRequest(o, FailureOf(record), texts_, TDialogWindow::StepsRequest, false, false);
  if (const auto reply = Run(record, steps)) OptionsOf(record).SetUserStepsText(TrimBlanks(reply->UserStepsText));
}

// Owner-only, never through a link: the picture shows what was on the user's screen. An
// error while saving is ignored: no file results.
bool TFailureDialog::SaveScreenshot(const std::string& path) const {
  if (screenshot_.empty()) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return ReplaceOwnerOnlyFile(folder, path.substr(folder.size()), screenshot_);
}

bool TFailureDialog::CopyToClipboard(const std::string& text) {
  const std::string helper = HelperPath.empty() ? FindDialogHelper() : HelperPath;
  if (helper.empty() || !NoVisibleDisplayReason().empty()) return false;
  TDialogRequest request;
  request.Window = TDialogWindow::Clipboard;
  request.ClipboardText = text;
  std::string error;
  return RunDialogHelper(helper, request, nullptr, 30, error, true).has_value();
}

void TFailureDialog::ShowNotice(const TVaviroModuleOptions& o, const std::string& caption, const std::string& text,
                                bool error, bool programGoesOn) {
  if (NoVisibleDisplayReason().empty() && ShowPlainMessage(o, caption, text, error, programGoesOn))
    return;
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

TDialogAnswer TFailureDialog::Show(TVaviroExceptionRecord& record, TDialogKind kind) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  DialogUnavailable = false;
  const bool forced = handedOver_;
  const bool beep = !beeped_ && kind != TDialogKind::MessageBox;
  beeped_ = true;
  TDialogAnswer answer;
  const TDialogRequest request = MakeDialogRequest(o, FailureOf(record), texts_, WindowOf(kind), forced, beep);
  answer.SendChosen = request.SendChosen;
  answer.ScreenshotChosen = request.ScreenshotChosen;
  if (kind == TDialogKind::None) return answer;
  handedOver_ = false;
  if (const auto reply = Run(record, request)) Apply(record, *reply, answer);
  if (kind == TDialogKind::Detailed && !answer.ShowDetailedAgain) AskForSteps(record, o, answer.SendChosen);
  return answer;
}

}  // namespace dz
