// Running a dialog through a helper process: the answer and the events it asks for
// come through; a helper that dies, hangs or talks nonsense never holds the reporter;
// the report the program keeps in its environment never reaches the helper's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "output/DialogClient.h"

using namespace dz;

namespace {
// What one dialog run gave back: the reply, which is empty when the run failed, the client's error
// text, how many events the callback was handed, and the wall time of the whole call, so the tests
// can check the time bound.
struct PeerRun {
  std::optional<TDialogReply> reply;
  std::string error;
  int events = 0;
  double seconds = 0;
};

// The helper takes its behaviour from DZ_PEER_MODE, which is set in this process's environment
// before the start. Overwrite is 1, so each run replaces the previous test's mode. The
// 300000-character message makes the request large, and the tests expect UserStepsText of exactly
// that size back, which shows that nothing of the request was cut on the way.
PeerRun RunPeer(const char* mode, int limitSeconds = 20) {
  setenv("DZ_PEER_MODE", mode, 1);
  TDialogRequest request;
  request.Window = TDialogWindow::Classic;
  request.SendChosen = true;
  request.ExceptionMessage = std::string(300000, 'm');
  PeerRun run;
  const auto start = std::chrono::steady_clock::now();
  run.reply = RunDialogHelper(DIALOG_PEER, request,
                              [&](TDialogEventKind kind, bool flag) {
                                // Every event is counted. The answer is true only for a
                                // CustomButton event raised with flag false, and false for
                                // anything else. The event test sees that true come back as
                                // ExitRequested.
                                ++run.events;
                                return kind == TDialogEventKind::CustomButton && !flag;
                              },
                              limitSeconds, run.error);
  // steady_clock is used so that a change of the system clock cannot make a run look faster or
  // slower than the bounds below allow.
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

TEST(DialogClient, TheHelpersAnswerComesBack) {
  const PeerRun run = RunPeer("reply");
  ASSERT_TRUE(run.reply) << run.error;
  EXPECT_TRUE(run.reply->DialogPainted);
  EXPECT_TRUE(run.reply->SendChosen);
  EXPECT_EQ(run.reply->UserStepsText.size(), 300000u) << "the whole request reached the helper";
  // In "reply" mode the helper answers without raising anything, so the callback must never run.
  EXPECT_EQ(run.events, 0);
}

TEST(DialogClient, AnEventTheDialogAsksForIsRaisedAndAnswered) {
  const PeerRun run = RunPeer("event");
  ASSERT_TRUE(run.reply) << run.error;
  EXPECT_EQ(run.events, 1);
  EXPECT_TRUE(run.reply->ExitRequested) << "the raised event's flag went back to the helper";
}

// One misbehaving-helper case: the DZ_PEER_MODE value, the limit in seconds given to
// RunDialogHelper, and a piece of text the error must contain.
struct Broken {
  const char* mode;
  int limit;
  const char* error;
};

// gtest prints the parameter in failure messages. Only the mode is printed, because the other
// fields do not identify the case.
void PrintTo(const Broken& b, std::ostream* out) { *out << b.mode; }

class DialogClientBroken : public testing::TestWithParam<Broken> {};

TEST_P(DialogClientBroken, GivesNothingWithTheReasonWithinItsBound) {
  const Broken& b = GetParam();
  const PeerRun run = RunPeer(b.mode, b.limit);
  EXPECT_FALSE(run.reply);
  EXPECT_NE(run.error.find(b.error), std::string::npos) << run.error;
  // Three seconds are allowed beyond the limit for starting and stopping the helper. For example,
  // "hang" with limit 2 must be done in under 5 s. "die" and "garbage" keep limit 20 and so must
  // end well before 23 s.
  EXPECT_LT(run.seconds, b.limit + 3.0);
}

// The name generator makes the cases appear as Peers/DialogClientBroken.die, .hang and .garbage.
INSTANTIATE_TEST_SUITE_P(Peers, DialogClientBroken,
                         testing::Values(Broken{"die", 20, "ended without an answer"},
                                         Broken{"hang", 2, "did not answer in time"},
                                         Broken{"garbage", 20, "could not be read"}),
                         [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.mode); });

// A helper that keeps the channel busy, asking for events or trickling its reply byte by
// byte, meets the same bound as a silent one.
class DialogClientBusy : public testing::TestWithParam<const char*> {};

// The comma expression counts the event and then hands the helper's own flag back unchanged. The
// count itself is not checked, because here only the time matters.
TEST_P(DialogClientBusy, GivesNothingWithinItsBound) {
  setenv("DZ_PEER_MODE", GetParam(), 1);
  constexpr int limit = 2;
  std::string error;
  int events = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto reply = RunDialogHelper(DIALOG_FLOOD_PEER, TDialogRequest{},
                                     [&](TDialogEventKind, bool flag) { return ++events, flag; }, limit, error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(reply);
  EXPECT_NE(error.find("did not answer in time"), std::string::npos) << error;
  // A helper that keeps writing never leaves the channel idle. Ending under 5 s with limit 2
  // therefore shows the limit bounds the whole run, not each wait for data.
  EXPECT_LT(seconds, limit + 3.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, DialogClientBusy, testing::Values("events", "trickle"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What the kernel shows of a process's start-up environment, one entry each.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  // Entries in /proc/<pid>/environ are separated by NUL bytes. If the file cannot be opened, for
  // example because the process has gone, getline fails at once and the vector stays empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The program has put its failure message and whole report into its own environment for
// the option texts; the helper starts all the same and is given none of it.
TEST(DialogClient, TheHelperStartsWithoutTheReportInItsEnvironment) {
  // The END and START markers sit at both ends of each long value. The checks below therefore
  // catch the report even if only part of it were passed on.
  const std::string message = "Access violation " + std::string(70000, 'm') + " MESSAGE-END";
  const std::string report = "REPORT-START " + std::string(200000, 'r') + " REPORT-END";
  setenv("_ExceptMsg", message.c_str(), 1);
  setenv("_BugReport", report.c_str(), 1);
  // An ordinary variable that must reach the helper. Without it, a helper given an empty
  // environment would pass the checks below as well.
  setenv("DZ_DIALOG_TEST_NAME", "kept", 1);
  // A full run with the large variables set shows that the helper still starts and answers while
  // they are present.
  const PeerRun run = RunPeer("reply");
  // A helper seen while it waits for an event's answer has long finished starting.
  setenv("DZ_PEER_MODE", "event", 1);
  // The helper is started directly, not through RunDialogHelper, so that it stays alive and its
  // pid can be read while it waits.
  TDialogHelperProcess process;
  int channel = -1;
  std::string error, event;
  const bool started = process.Start(DIALOG_PEER, channel, error);
  // An empty request is sent, and then the event frame is awaited with a limit of 10000. Receiving
  // that frame shows the helper has finished starting and is blocked waiting for the answer.
  const bool waiting = started && WriteDialogFrame(channel, EncodeDialogRequest(TDialogRequest{})) &&
                       ReadDialogFrame(channel, event, 10000);
  // The environment is only read when the helper is known to be alive and waiting. Otherwise the
  // list stays empty and the assertion below fails.
  const std::vector<std::string> environment = waiting ? EnvironmentOf(process.Pid()) : std::vector<std::string>();
  // Cleanup happens before any ASSERT. A failing assertion returns at once, and it must not leave
  // the helper running or the large variables set for later tests.
  if (started) close(channel);
  process.Stop(5000);
  unsetenv("_ExceptMsg");
  unsetenv("_BugReport");
  unsetenv("DZ_DIALOG_TEST_NAME");

  ASSERT_TRUE(run.reply) << run.error;
  EXPECT_EQ(run.reply->UserStepsText.size(), 300000u) << "the request reached the helper whole";
  ASSERT_TRUE(started) << error;
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(environment.empty());
  EXPECT_NE(std::find(environment.begin(), environment.end(), "DZ_DIALOG_TEST_NAME=kept"), environment.end());
  for (const std::string& entry : environment) {
    // rfind(prefix, 0) is 0 only when the entry starts with that prefix.
    EXPECT_NE(entry.rfind("_ExceptMsg=", 0), 0u) << entry.substr(0, 40);
    EXPECT_NE(entry.rfind("_BugReport=", 0), 0u) << entry.substr(0, 40);
    // Each entry is searched for these texts, so the report cannot slip through under some other
    // variable name.
    for (const char* text : {"MESSAGE-END", "REPORT-START", "Access violation"})
      EXPECT_EQ(entry.find(text), std::string::npos) << entry.substr(0, 40);
  }
}

TEST(DialogClient, AMissingHelperCannotStart) {
  std::string error;
  // There is no event callback here. A helper that cannot be started must give no reply and a
  // non-empty reason.
  EXPECT_FALSE(RunDialogHelper("/nonexistent/dzdialog", TDialogRequest{}, nullptr, 5, error));
  EXPECT_FALSE(error.empty());
}

TEST(DialogClient, NoPersonSeesAWindowWithoutADisplayOrOnAHiddenPlatform) {
  struct Case {
    const char* platform;
    const char* display;
    bool visible;
  };
  // A window counts as visible only when DISPLAY is set and the platform is xcb or unset.
  // offscreen and minimal hide it even with DISPLAY set. wayland gets no display here, because
  // WAYLAND_DISPLAY is unset for every case.
  const Case cases[] = {{"offscreen", ":0", false}, {"minimal", ":0", false}, {"xcb", ":0", true},
                        {nullptr, ":0", true},      {nullptr, nullptr, false}, {"wayland", nullptr, false}};
  for (const Case& c : cases) {
    // The conditional operator is used for its side effect: the variable is set when the case
    // gives a value and removed when it gives null.
    c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(NoVisibleDisplayReason().empty(), c.visible) << (c.platform ? c.platform : "-") << " "
                                                           << (c.display ? c.display : "-");
  }
}
}  // namespace
