// Running a dialog through a helper process: the answer and the events it asks for
// come through; a helper that dies, hangs or talks nonsense never holds the reporter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "report/DialogClient.h"

using namespace dz;

namespace {
// Holds the outcome of one helper run: the reply, or nothing with `error` explaining why; how many
// times the event callback ran; and the wall time the whole call took.
struct PeerRun {
  std::optional<TDialogReply> reply;
  std::string error;
  int events = 0;
  double seconds = 0;
};

// The mode goes into this process's environment before RunDialogHelper starts the peer. The test
// cases then rely on the mode to pick the peer's behaviour.
PeerRun RunPeer(const char* mode, int limitSeconds = 20) {
  setenv("DZ_PEER_MODE", mode, 1);
  TDialogRequest request;
  request.Window = TDialogWindow::Classic;
  request.SendChosen = true;
  // The 300000-byte message is far larger than a small write. TheHelpersAnswerComesBack expects
  // 300000 bytes back in UserStepsText, which shows the whole request arrived.
  request.ExceptionMessage = std::string(300000, 'm');
  PeerRun run;
  const auto start = std::chrono::steady_clock::now();
  run.reply = RunDialogHelper(DIALOG_PEER, request,
                              [&](TDialogEventKind kind, bool flag) {
                                // Every event is counted. The callback returns true only for a
                                // CustomButton event whose flag is false, and that value is what
                                // the helper receives as the answer.
                                ++run.events;
                                return kind == TDialogEventKind::CustomButton && !flag;
                              },
                              limitSeconds, run.error);
  // The time covers the whole call, including starting and reaping the helper. The broken cases
  // compare it with their limit.
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

TEST(DialogClient, TheHelpersAnswerComesBack) {
  const PeerRun run = RunPeer("reply");
  ASSERT_TRUE(run.reply) << run.error;
  EXPECT_TRUE(run.reply->DialogPainted);
  EXPECT_TRUE(run.reply->SendChosen);
  EXPECT_EQ(run.reply->UserStepsText.size(), 300000u) << "the whole request reached the helper";
  // In "reply" mode the helper asks for no event, so the callback never runs.
  EXPECT_EQ(run.events, 0);
}

TEST(DialogClient, AnEventTheDialogAsksForIsRaisedAndAnswered) {
  const PeerRun run = RunPeer("event");
  ASSERT_TRUE(run.reply) << run.error;
  EXPECT_EQ(run.events, 1);
  EXPECT_TRUE(run.reply->ExitRequested) << "the raised event's flag went back to the helper";
}

struct Broken {
  const char* mode;
  int limit;
  const char* error;
};

// Failure messages then show the mode, not the raw bytes of the struct.
void PrintTo(const Broken& b, std::ostream* out) { *out << b.mode; }

class DialogClientBroken : public testing::TestWithParam<Broken> {};

TEST_P(DialogClientBroken, GivesNothingWithTheReasonWithinItsBound) {
  const Broken& b = GetParam();
  const PeerRun run = RunPeer(b.mode, b.limit);
  EXPECT_FALSE(run.reply);
  EXPECT_NE(run.error.find(b.error), std::string::npos) << run.error;
  // Allows three seconds beyond the limit for starting and ending the helper. For example, "hang"
  // with a 2-second limit must come back in under 5.0 seconds.
  EXPECT_LT(run.seconds, b.limit + 3.0);
}

// Each case is named by its mode, so the three cases run as separate tests named die, hang and
// garbage.
INSTANTIATE_TEST_SUITE_P(Peers, DialogClientBroken,
                         testing::Values(Broken{"die", 20, "ended without an answer"},
                                         Broken{"hang", 2, "did not answer in time"},
                                         Broken{"garbage", 20, "could not be read"}),
                         [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.mode); });

TEST(DialogClient, AMissingHelperCannotStart) {
  std::string error;
  // Passes no callback and a 5-second limit. The failure must come from starting the helper, not
  // from the dialog.
  EXPECT_FALSE(RunDialogHelper("/nonexistent/dzdialog", TDialogRequest{}, nullptr, 5, error));
  EXPECT_FALSE(error.empty());
}

TEST(DialogClient, NoPersonSeesAWindowWithoutADisplayOrOnAHiddenPlatform) {
  struct Case {
    const char* platform;
    const char* display;
    bool visible;
  };
  // With a display set, the offscreen and minimal platforms still hide the window, while xcb or no
  // platform shows it. Without DISPLAY, and with WAYLAND_DISPLAY cleared below, nothing is
  // visible, even on wayland.
  const Case cases[] = {{"offscreen", ":0", false}, {"minimal", ":0", false}, {"xcb", ":0", true},
                        {nullptr, ":0", true},      {nullptr, nullptr, false}, {"wayland", nullptr, false}};
  for (const Case& c : cases) {
    c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    // Cleared on every pass so an inherited Wayland socket cannot make a window visible in the
    // no-display cases.
    unsetenv("WAYLAND_DISPLAY");
    // An empty reason means a window can be seen.
    EXPECT_EQ(NoVisibleDisplayReason().empty(), c.visible) << (c.platform ? c.platform : "-") << " "
                                                           << (c.display ? c.display : "-");
  }
}
}  // namespace
