// The failure-dialog step: the helper's answers change the handling state, the options
// and the report; when the dialog cannot be shown at a visible display, a plain message
// box (the helper's, else the program's own) takes its place; where nobody can see a
// window, the message goes to standard error and the reporter's error record says the
// dialog could not be shown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "capture/engine/Warnings.h"
#include "output/FailureDialog.h"

using namespace dz;

namespace {
class FailureDialogStep : public testing::Test {
 protected:
  void SetUp() override {
    setenv("DISPLAY", ":99", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("XDG_CONFIG_HOME", testing::TempDir().c_str(), 1);
    options.SetMailDelivery(TMailDelivery::SmtpClient);
    record.Options = &options;
    record.ReportText = texts.FullReportText = texts.GeneralText = "  3.2 Name : x\r\n  3.3 Email        : \r\n  3.4 Next\r\n";
    failure.Message = "Access violation";
    record.Failure = &failure;
    ClearLastError();
  }
  TDialogAnswer Show(const char* mode, TDialogKind kind = TDialogKind::Classic) {
    setenv("DZ_PEER_MODE", mode, 1);
    dialog.HelperPath = DIALOG_PEER;
    return dialog.Show(record, kind);
  }
  TVaviroModuleOptions options{""};
  TVaviroExceptionRecord record;
  TFailureContext failure;
  TReportTexts texts;
  TFailureDialog dialog{texts};
};

TEST_F(FailureDialogStep, TheAnswerReachesTheStateTheOptionsAndTheReport) {
  const TDialogAnswer answer = Show("mail");
  EXPECT_FALSE(dialog.DialogUnavailable);
  EXPECT_FALSE(answer.SendChosen) << "the user chose not to send";
  EXPECT_EQ(options.MailSender(), "user@example.org");
  EXPECT_NE(texts.FullReportText.find("  3.3 Email        : user@example.org\r\n"), std::string::npos) << texts.FullReportText;
  EXPECT_NE(record.ReportText.find("user@example.org"), std::string::npos);
  EXPECT_EQ(options.UserStepsText(), "Access violation") << "what the helper typed as steps";
  EXPECT_TRUE(Engine().ExitRequested) << "the exit request, with no handler keeping the program";
  Engine().ExitRequested = false;
}

TEST_F(FailureDialogStep, TheClassicLinkHandsOverToTheDetailedDialogForced) {
  const TDialogAnswer first = Show("handover");
  EXPECT_TRUE(first.ShowDetailedAgain);
  setenv("DZ_PEER_MODE", "reply", 1);
  const TDialogAnswer second = dialog.Show(record, TDialogKind::Detailed);
  EXPECT_FALSE(second.ShowDetailedAgain);
}

struct Unavailable {
  const char* name;
  const char* mode;
  const char* platform;  // null: a display is there
  const char* helper;    // null: the peer
  const char* reason;
};

void PrintTo(const Unavailable& u, std::ostream* out) { *out << u.name; }

class FailureDialogUnavailable : public FailureDialogStep, public testing::WithParamInterface<Unavailable> {};

TEST_P(FailureDialogUnavailable, TheMessageGoesToStandardErrorWithTheReason) {
  const Unavailable& u = GetParam();
  if (u.platform) setenv("QT_QPA_PLATFORM", u.platform, 1);
  setenv("DZ_PEER_MODE", u.mode, 1);
  dialog.HelperPath = u.helper ? u.helper : DIALOG_PEER;
  testing::internal::CaptureStderr();
  const TDialogAnswer answer = dialog.Show(record, TDialogKind::Classic);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dialog.DialogUnavailable);
  EXPECT_NE(dialog.UnavailableReason.find(u.reason), std::string::npos) << dialog.UnavailableReason;
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);
  EXPECT_EQ(LastErrorMessage(), "Cannot show the DialogBox window.");
  EXPECT_NE(printed.find("Error occurred: Access violation"), std::string::npos) << printed;
  EXPECT_NE(printed.find(u.reason), std::string::npos) << printed;
  EXPECT_TRUE(answer.SendChosen) << "the flags stay as preset: mail delivery is set up";
  EXPECT_FALSE(answer.ShowDetailedAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailureDialogUnavailable,
    testing::Values(Unavailable{"HiddenPlatform", "reply", "offscreen", nullptr, "offscreen"},
                    Unavailable{"NeverPainted", "unpainted", nullptr, nullptr, "never shown"},
                    Unavailable{"HelperDies", "die", nullptr, nullptr, "ended without an answer"},
                    Unavailable{"HelperMissing", "reply", nullptr, "/nonexistent/dzdialog", "cannot start"}),
    [](const testing::TestParamInfo<Unavailable>& info) { return std::string(info.param.name); });

// The program's own message box as the tests install it: what it was asked to show, and
// whether it says it showed it.
struct OwnBoxCalls {
  int count = 0;
  std::string caption, text;
  bool error = false;
  int limitSeconds = 0;
  bool shows = true;
} ownBox;

bool RecordingOwnBox(const std::string& caption, const std::string& text, bool error, int limitSeconds) {
  ++ownBox.count;
  ownBox.caption = caption;
  ownBox.text = text;
  ownBox.error = error;
  ownBox.limitSeconds = limitSeconds;
  return ownBox.shows;
}

class PlainMessageFallback : public FailureDialogStep {
 protected:
  void SetUp() override {
    FailureDialogStep::SetUp();
    ownBox = OwnBoxCalls{};
    SetOwnMessageBox(RecordingOwnBox);
    const std::string stem = testing::TempDir() + "dzdialog-" + std::to_string(getpid());
    // A helper that exists but cannot be started: no permission to execute it.
    unstartable = stem + "-not-executable";
    std::ofstream(unstartable) << "#!/bin/sh\n";
    // A helper killed from outside, as a person or the ending session would, once its
    // request has begun to arrive.
    killed = stem + "-killed";
    std::ofstream(killed) << "#!/bin/sh\nhead -c 1 <&3 >/dev/null\nkill -KILL $$\n";
    chmod(killed.c_str(), 0700);
  }
  void TearDown() override {
    SetOwnMessageBox(nullptr);
    std::remove(unstartable.c_str());
    std::remove(killed.c_str());
  }
  // "unstartable", "killed", "peer" or a program's path.
  void UseHelper(const std::string& helper, const char* mode) {
    setenv("DZ_PEER_MODE", mode, 1);
    dialog.HelperPath = helper == "unstartable" ? unstartable
                        : helper == "killed"    ? killed
                        : helper == "peer"      ? std::string(DIALOG_PEER)
                                                : helper;
  }
  std::string unstartable, killed;
};

struct Fallback {
  const char* name;
  const char* helper;     // "unstartable", "killed", "peer" (in `mode`) or a program's path
  const char* mode;
  const char* platform;   // null: a display is there
  bool fatalSignal;       // the record carries a signal's information
  int dialogWaitSeconds;  // the failing thread's limit with a dialog
  bool ownBoxShows;
  bool ownBoxAsked;
  bool nothingShown;      // every way failed: the message and the reason on standard error
};

void PrintTo(const Fallback& f, std::ostream* out) { *out << f.name; }

class PlainMessageFallbackWays : public PlainMessageFallback, public testing::WithParamInterface<Fallback> {};

TEST_P(PlainMessageFallbackWays, ThePersonAtTheDisplayIsToldTheFailure) {
  const Fallback& f = GetParam();
  if (f.platform) setenv("QT_QPA_PLATFORM", f.platform, 1);
  siginfo_t signal{};
  signal.si_signo = SIGSEGV;
  if (f.fatalSignal) record.SystemRecord = &signal;
  options.SetDialogWaitSeconds(f.dialogWaitSeconds);
  ownBox.shows = f.ownBoxShows;
  UseHelper(f.helper, f.mode);
  testing::internal::CaptureStderr();
  const TDialogAnswer answer = dialog.Show(record, TDialogKind::Classic);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dialog.DialogUnavailable) << "the chosen dialog was not shown";
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);
  EXPECT_FALSE(dialog.UnavailableReason.empty());
  EXPECT_TRUE(answer.SendChosen) << "the flags stay as preset";
  EXPECT_EQ(ownBox.count, f.ownBoxAsked ? 1 : 0);
  if (f.ownBoxAsked) {
    EXPECT_EQ(ownBox.caption, "Error occurred");
    EXPECT_EQ(ownBox.text, "Access violation");
    EXPECT_TRUE(ownBox.error) << "the error symbol";
    EXPECT_GT(ownBox.limitSeconds, 0) << "the box closes by itself";
  }
  EXPECT_EQ(printed.find("(no dialog was shown: ") != std::string::npos, f.nothingShown) << printed;
  EXPECT_EQ(printed.find("Error occurred: Access violation") != std::string::npos, f.nothingShown) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlainMessageFallbackWays,
    testing::Values(
        Fallback{"HelperCannotStart", "unstartable", "reply", nullptr, false, 3600, true, true, false},
        Fallback{"HelperExitsAtOnce", "/bin/true", "reply", nullptr, false, 3600, true, true, false},
        Fallback{"HelperDiesOnEveryRequest", "peer", "die", nullptr, false, 3600, true, true, false},
        Fallback{"HelperNeverPaints", "peer", "unpainted", nullptr, false, 3600, true, true, false},
        Fallback{"HelperShowsOnlyAPlainBox", "peer", "plain-only", nullptr, false, 3600, true, false, false},
        Fallback{"OwnBoxDeclines", "unstartable", "reply", nullptr, false, 3600, false, true, true},
        Fallback{"FatalSignalKeepsToTheHelper", "unstartable", "reply", nullptr, true, 3600, true, false, true},
        Fallback{"NoVisibleDisplay", "peer", "plain-only", "offscreen", false, 3600, true, false, true},
        // A helper closed on purpose, or one that used up the wait (one second here), is
        // followed by no other window.
        Fallback{"HelperKilledFromOutside", "killed", "reply", nullptr, false, 3600, true, false, true},
        Fallback{"HelperUsedUpTheWait", "peer", "hang", nullptr, false, 6, true, false, true}),
    [](const testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });

// A steps request that fails has nothing more to tell: the person saw the failure.
TEST_F(PlainMessageFallback, AFailedStepsRequestAsksForNoOtherBox) {
  options.SetLogFileOptions(TLogFileOptions(options.LogFileOptions()).Include(TLogFileOption::LogUserSteps));
  UseHelper("peer", "no-steps");
  testing::internal::CaptureStderr();
  dialog.Show(record, TDialogKind::Detailed);  // answered; the steps request that follows fails
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dialog.DialogUnavailable) << "the steps request was not shown";
  EXPECT_NE(printed.find("ended without an answer"), std::string::npos) << printed;
  EXPECT_EQ(ownBox.count, 0);
}

struct Notice {
  const char* name;
  const char* helper;
  const char* mode;
  bool ownBoxAsked;
};

void PrintTo(const Notice& n, std::ostream* out) { *out << n.name; }

class NoticeFallback : public PlainMessageFallback, public testing::WithParamInterface<Notice> {};

TEST_P(NoticeFallback, TheNoticeReachesThePersonInAPlainBox) {
  const Notice& n = GetParam();
  UseHelper(n.helper, n.mode);
  testing::internal::CaptureStderr();
  dialog.ShowNotice(options, "Information", "The report was sent.", false);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "") << "shown, so nothing on standard error";
  EXPECT_EQ(ownBox.count, n.ownBoxAsked ? 1 : 0);
  if (n.ownBoxAsked) {
    EXPECT_EQ(ownBox.caption, "Information");
    EXPECT_EQ(ownBox.text, "The report was sent.");
    EXPECT_FALSE(ownBox.error) << "the information symbol";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, NoticeFallback,
                         testing::Values(Notice{"HelperTakesASmallRequest", "peer", "plain-only", false},
                                         Notice{"HelperCannotStart", "unstartable", "reply", true}),
                         [](const testing::TestParamInfo<Notice>& info) { return std::string(info.param.name); });
}  // namespace
