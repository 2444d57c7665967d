// The failure-dialog step: the helper's answers change the handling state, the options
// and the report; where nobody can see a window, the message goes to standard error and
// the reporter's error record says the dialog could not be shown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/engine/Warnings.h"
#include "report/FailureDialog.h"

using namespace dz;

namespace {
// Each test starts with a display that passes the visibility check, SMTP delivery, a small report
// and a known failure message. The peer's answers alone then decide the outcome.
class FailureDialogStep : public testing::Test {
 protected:
  void SetUp() override {
    // A display is set and no Wayland or platform override is present, so the window counts as
    // visible unless a test changes that.
    setenv("DISPLAY", ":99", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // Points the configuration home at the test's temporary folder.
    setenv("XDG_CONFIG_HOME", testing::TempDir().c_str(), 1);
    // SMTP delivery is what leaves SendChosen preset to true in the unavailable cases.
    options.SetMailDelivery(TMailDelivery::SmtpClient);
    record.Options = &options;
    // All three report strings start with the same text. Its empty 3.3 Email line is what the
    // "mail" test expects to see filled with the address.
    record.ReportText = texts.FullReportText = texts.GeneralText = "  3.2 Name : x\r\n  3.3 Email        : \r\n  3.4 Next\r\n";
    // This message is what the unavailable cases expect on standard error after "Error occurred:
    // ".
    Engine().LastFailureMessage = "Access violation";
    // Clears the error record so that the eeShowError check sees only what this test's Show set.
    ClearLastError();
  }
  // Sets the peer's mode, then runs the dialog through the peer helper.
  TDialogAnswer Show(const char* mode, TDialogKind kind = TDialogKind::Classic) {
    setenv("DZ_PEER_MODE", mode, 1);
    dialog.HelperPath = DIALOG_PEER;
    return dialog.Show(record, kind);
  }
  TVaviroModuleOptions options{""};
  TVaviroExceptionRecord record;
  TReportTexts texts;
  // Declared after `texts`, so `texts` is constructed first and already exists when the dialog is
  // built from it.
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
  // Engine() is shared by every test in the process, so the exit request is reset before later
  // tests run.
  EXPECT_TRUE(Engine().ExitRequested) << "the exit request, with no handler keeping the program";
  Engine().ExitRequested = false;
}

TEST_F(FailureDialogStep, TheClassicLinkHandsOverToTheDetailedDialogForced) {
  const TDialogAnswer first = Show("handover");
  EXPECT_TRUE(first.ShowDetailedAgain);
  // The second, detailed dialog gets a plain reply, so the handover is not asked for again.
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

// Combines the fixture with parameters, so SetUp prepares the display, options and report for
// every case.
class FailureDialogUnavailable : public FailureDialogStep, public testing::WithParamInterface<Unavailable> {};

TEST_P(FailureDialogUnavailable, TheMessageGoesToStandardErrorWithTheReason) {
  const Unavailable& u = GetParam();
  // SetUp has unset the platform, so only the hidden-platform case sets it.
  if (u.platform) setenv("QT_QPA_PLATFORM", u.platform, 1);
  setenv("DZ_PEER_MODE", u.mode, 1);
  dialog.HelperPath = u.helper ? u.helper : DIALOG_PEER;
  // Captures only what Show prints, so the checks below see just that output.
  testing::internal::CaptureStderr();
  const TDialogAnswer answer = dialog.Show(record, TDialogKind::Classic);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dialog.DialogUnavailable);
  EXPECT_NE(dialog.UnavailableReason.find(u.reason), std::string::npos) << dialog.UnavailableReason;
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);
  EXPECT_EQ(LastErrorMessage(), "Cannot show the DialogBox window.");
  EXPECT_NE(printed.find("Error occurred: Access violation"), std::string::npos) << printed;
  EXPECT_NE(printed.find(u.reason), std::string::npos) << printed;
  // The dialog was never answered, so both flags keep the values preset before the helper ran.
  EXPECT_TRUE(answer.SendChosen) << "the flags stay as preset: mail delivery is set up";
  EXPECT_FALSE(answer.ShowDetailedAgain);
}

// Covers four ways: a platform nobody sees, a dialog that is never painted, a helper that dies and
// a helper path that cannot be started.
INSTANTIATE_TEST_SUITE_P(
    Ways, FailureDialogUnavailable,
    testing::Values(Unavailable{"HiddenPlatform", "reply", "offscreen", nullptr, "offscreen"},
                    Unavailable{"NeverPainted", "unpainted", nullptr, nullptr, "never shown"},
                    Unavailable{"HelperDies", "die", nullptr, nullptr, "ended without an answer"},
                    Unavailable{"HelperMissing", "reply", nullptr, "/nonexistent/dzdialog", "cannot start"}),
    [](const testing::TestParamInfo<Unavailable>& info) { return std::string(info.param.name); });
}  // namespace
