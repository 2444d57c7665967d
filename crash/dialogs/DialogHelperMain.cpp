// dzdialog: the crash reporter's dialog helper. The reporter starts it with one end of
// a socket pair as a descriptor, sends one request, and waits for the reply; the events a
// dialog raises (the help button's) go back to the reporter, which raises them in the
// program and answers. It also takes the screenshot (before the dialog shows) and keeps
// the report on the clipboard after the program has ended, and shows the send progress
// window while the reporter delivers a report.
//   dzdialog --channel FD
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/PictureFile.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/RunDialog.h"
#include "dialogs/ScreenGrab.h"
#include "dialogs/protocol/DialogProtocol.h"

using namespace dz;

namespace {
const char* const Usage =
    "usage: dzdialog --channel FD\n"
    "       dzdialog --preview KIND [--save FILE.png]\n"
    "         KIND: classic classic-nosend message steps steps-own detailed detailed-expanded\n"
    "               progress progress-corner\n"
    "       dzdialog --copy TEXT\n"
    "  the crash reporter's dialog helper: shows the dialog of the request read from the\n"
    "  socket FD and writes the user's answer back (the crash reporter starts it so);\n"
    "  --preview shows a dialog with a sample failure and prints the answer (the progress\n"
    "  windows follow a sample delivery), --save writes a picture of it once it is shown\n"
    "  and closes it; --copy keeps TEXT on the clipboard as a report is kept there, until\n"
    "  another program takes the clipboard\n";

constexpr int RequestWaitMs = 30000;       // the reporter sends its request at once
constexpr int EventAnswerWaitMs = 600000;  // the program's handlers may ask the user too
constexpr int ClipboardKeepMs = 600000;    // how long the report stays pasteable at most
constexpr int ClipboardClaimMs = 10000;    // how long the clipboard is claimed until it is confirmed
constexpr int ClipboardClaimRoundMs = 100;

// Puts the text on the clipboard, answers, and keeps it there (the clipboard of a
// window system is served by its owner) until another program takes the clipboard or
// the bound passes.
// Without a channel (-1) nobody waits for the answer.
// The claim is made again until the window system has taken it (a claim made before the
// program's first event from a busy server may not take), for ClipboardClaimMs at most;
// only a loss after it was taken ends the helper (a claim that never takes ends it with
// status 1), and a clipboard once taken is never claimed back from the program that
// took it.
int KeepOnClipboard(QApplication& application, int channel, const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString content = QString::fromStdString(text);
  bool owned = false;
  // ownsClipboard asks the window system whether the claim took.
  const auto claimNow = [&] {
    clipboard->setText(content);
    owned = owned || clipboard->ownsClipboard();
  };
  claimNow();
  TDialogReply reply;
  reply.DialogPainted = true;  // done
  if (channel >= 0 && !WriteDialogFrame(channel, EncodeDialogReply(reply))) return 1;
  QObject::connect(clipboard, &QClipboard::dataChanged, &application, [clipboard, &application, &owned] {
    if (clipboard->ownsClipboard()) owned = true;
    else if (owned) application.quit();
  });
  QTimer claim;
  QElapsedTimer claiming;
  claiming.start();
  QObject::connect(&claim, &QTimer::timeout, &application, [&] {
    if (owned) return claim.stop();
    if (claiming.elapsed() > ClipboardClaimMs) return application.exit(1);  // never taken: nothing to keep
    claimNow();
  });
  claim.start(ClipboardClaimRoundMs);
  QTimer::singleShot(ClipboardKeepMs, &application, &QApplication::quit);
  return application.exec();
}

// A sample failure for looking at a dialog.
TDialogRequest PreviewRequest(const std::string& kind) {
  TDialogRequest q;
  q.Window = kind == "message"                               ? TDialogWindow::MessageBox
             : kind == "steps" || kind == "steps-own"         ? TDialogWindow::StepsRequest
             : kind.rfind("detailed", 0) == 0                 ? TDialogWindow::Detailed
                                                              : TDialogWindow::Classic;
  q.MailDelivery = kind != "classic-nosend";
  q.SendChosen = q.MailDelivery;
  q.LogUserSteps = true;
  q.DialogOptionBits = 1u << 3;                             // the details link
  if (kind == "steps-own") q.DialogOptionBits |= 1u << 6;  // own colours and caption
  if (kind.rfind("detailed", 0) == 0) {
    q.DialogOptionBits |= (1u << 2) | (1u << 7) | (1u << 8);  // copy, send and screenshot boxes
    q.AttachScreenshot = true;
    q.SupportPageAddress = "https://example.org/support";
    q.ModulesAndProcessesSections = q.AssemblerAndCpuSections = true;
    q.GeneralText = "1. Application:\r\n  1.1 Start Date : 12/12/2026 21:07:07\r\n  1.2 Name/Description: corrigelotes\r\n";
    q.CallStackRows = {{{}, "Exception Thread: ID=10197; Priority=0; Class=; [Main]", true, 3, -1, 0, 0},
                       {{"557FF3DAF631", "corrigelotes", "TForm1.cpp", "TForm1", "BitBtn1Click", "212[4]"}, "", false, 0, 3, 0, 0},
                       {{"557FF3DB04EC", "corrigelotes", "main.cpp", "", "main", "40[6]"}, "", false, 0, 3, 0, 0},
                       {{"7F5180845248", "libc.so.6", "", "", "__libc_start_call_main", ""}, "", false, 0, 0, 0, 0},
                       {{""}, "", false, 0, -1, 0, 0},
                       {{}, "Running Thread: ID=10199; Priority=0; Class=", true, 1, -1, 0, 0},
                       {{"7F518089F31E", "libc.so.6", "", "", "__futex_abstimed_wait_common", ""}, "", false, 0, 0, 0, 0}};
    q.ModuleRows = {{{"557FF3D9E000", "corrigelotes", "", "", "2486784", "2026-12-12 21:00:00", "/work/main/build/bin/"}, "", false, 0, 2, 0, 0},
                    {{"7F5180821000", "libc.so.6", "", "2.36", "1922136", "2025-05-01 10:00:00", "/lib/x86_64-linux-gnu/"}, "", false, 0, 0, 0, 0}};
    q.ProcessRows = {{{"1", "init", "", "", "12288", "Normal", "1", "/sbin/"}, "", false, 0, 2, 0, 0}};
  }
  if (kind == "detailed-expanded") q.DialogOptionBits |= 1u << 4;  // opens expanded
  q.ExceptionMessage = "Access violation at address 00005600A1A36E71 in module 'corrigelotes'. "
                       "Write of address 0000000000000000.";
  return q;
}

int Preview(int argc, char** argv, const std::string& kind, const std::string& picture) {
  QApplication application(argc, argv);
  if (!picture.empty()) {
    // Once the dialog is up: its picture, then it closes as if by its close box.
    QTimer::singleShot(1500, &application, [picture] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) dialog = QApplication::activeWindow();
      if (!dialog) return;
      if (!SavePictureOwnerOnly(dialog->grab().toImage(), picture))
        std::fprintf(stderr, "dzdialog: cannot write %s\n", picture.c_str());
      dialog->close();
    });
  }
  const TDialogReply reply = RunDialog(PreviewRequest(kind), nullptr);
  std::printf("painted=%d send=%d cancelled=%d next=%d email=\"%s\" steps=\"%s\"\n", reply.DialogPainted,
              reply.SendChosen, reply.DialogCancelled, static_cast<int>(reply.NextWindow), reply.MailSender.c_str(),
              reply.UserStepsText.c_str());
  return 0;
}

// The send progress window on a channel of its own, fed the way a delivery feeds it:
// connecting, the message going out with the bar filling, sent, closed. "progress" is the
// modal window; "progress-corner" the one in the work area's corner, in the dialogs' own
// colours. With a picture to save, it is taken once the bar shows 40.
int PreviewProgress(int argc, char** argv, const std::string& kind, const std::string& picture) {
  QApplication application(argc, argv);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "dzdialog: cannot make a channel for the preview\n");
    return 1;
  }
  TDialogRequest request;
  request.Window = TDialogWindow::Progress;
  request.ProgressModal = kind == "progress";
  if (!request.ProgressModal) request.DialogOptionBits |= 1u << OptOwnColours;
  const int feed = pair[0];
  const auto send = [feed](const TDialogProgress& change) { WriteDialogFrame(feed, EncodeDialogProgress(change), 1000); };
  int step = 0;
  QTimer script;
  script.setInterval(250);
  QObject::connect(&script, &QTimer::timeout, [&] {
    const int position = (step - 2) * 5;
    if (step == 0) send({true, "Message 1/1: Connecting with server...", 0, false});
    else if (step == 1) send({true, "Message 1/1: Connected with server.", -1, false});
    else if (position <= 100) send({step == 2, "Message 1/1: Sending message...", position, false});
    else if (position == 105) send({true, "Message 1/1: Message sent.", -1, false});
    else send({false, {}, -1, true});
    if (!picture.empty() && position == 40) {
      script.stop();
      QTimer::singleShot(300, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
          if (window->isVisible() && !SavePictureOwnerOnly(window->grab().toImage(), picture))
            std::fprintf(stderr, "dzdialog: cannot write %s\n", picture.c_str());
        send({false, {}, -1, true});
      });
    }
    ++step;
  });
  script.start();
  const int status = RunProgressWindow(request, pair[1]);
  std::string body;
  const std::optional<TDialogMessage> reply =
      ReadDialogFrame(feed, body, 0) ? DecodeDialogMessage(body) : std::nullopt;
  std::printf("painted=%d\n", reply && reply->Kind == TDialogMessageKind::Reply && reply->Reply.DialogPainted);
  close(pair[0]);
  close(pair[1]);
  return status;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "dzdialog: %s\n%s", message.c_str(), Usage);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return std::fputs(Usage, stdout), 0;
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) {
    QApplication application(argc, argv);
    return KeepOnClipboard(application, -1, argv[2]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--preview") == 0) {
    const std::string kind = argv[2];
    const bool progress = kind == "progress" || kind == "progress-corner";
    if (kind != "classic" && kind != "classic-nosend" && kind != "message" && kind != "steps" && kind != "steps-own" &&
        kind != "detailed" && kind != "detailed-expanded" && !progress)
      return Fail("unknown dialog to preview: " + kind);
    const bool save = argc == 5 && std::strcmp(argv[3], "--save") == 0;
    if (argc != 3 && !save) return Fail("expected --preview KIND [--save FILE.png]");
    const std::string picture = save ? argv[4] : "";
    return progress ? PreviewProgress(argc, argv, kind, picture) : Preview(argc, argv, kind, picture);
  }
  if (argc != 3 || std::strcmp(argv[1], "--channel") != 0) return Fail("expected --channel FD");
  char* end = nullptr;
  const long fd = std::strtol(argv[2], &end, 10);
  if (*end || fd < 0 || fd > 1023) return Fail(std::string("not a descriptor: ") + argv[2]);
  const int channel = static_cast<int>(fd);

  std::string body;
  if (!ReadDialogFrame(channel, body, RequestWaitMs)) return Fail("no request came on the channel");
  const std::optional<TDialogMessage> message = DecodeDialogMessage(body);
  if (!message || message->Kind != TDialogMessageKind::Request) return Fail("the request could not be read");

  QApplication application(argc, argv);
  const TDialogRequest& request = message->Request;
  if (request.Window == TDialogWindow::Clipboard) return KeepOnClipboard(application, channel, request.ClipboardText);
  if (request.Window == TDialogWindow::Progress) return RunProgressWindow(request, channel);
  // The screen as the user saw it, taken before the dialog covers it.
  std::string screenshot;
  if (request.AttachScreenshot) {
    const QImage picture = request.ScreenshotActiveWindowOnly ? GrabActiveWindow() : GrabDesktop();
    const std::vector<std::uint8_t> png = EncodePng(ScreenshotOf(picture));
    screenshot.assign(png.begin(), png.end());
  }
  // The help button's event runs in the program; the exit request is confirmed by the
  // reporter's own flow once the dialog has answered, so it is not raised from here.
  const TRaiseDialogEvent raise = [channel](TDialogEventKind kind, bool flag) {
    if (kind != TDialogEventKind::CustomButton) return flag;
    std::string answer;
    if (!WriteDialogFrame(channel, EncodeDialogEvent({kind, flag}, false)) ||
        !ReadDialogFrame(channel, answer, EventAnswerWaitMs))
      return flag;
    const std::optional<TDialogMessage> reply = DecodeDialogMessage(answer);
    return reply && reply->Kind == TDialogMessageKind::EventAnswer ? reply->Event.Flag : flag;
  };
  TDialogReply reply = RunDialog(request, raise);
  if (reply.ScreenshotChosen) reply.Screenshot = screenshot;
  return WriteDialogFrame(channel, EncodeDialogReply(reply)) ? 0 : 1;
}
