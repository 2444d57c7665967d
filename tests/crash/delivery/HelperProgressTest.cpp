// The send progress window through the real dialog helper: not even started when nobody
// could see it, shown and closed within its bounds on a private X display, and never
// holding the delivery when the helper is killed or stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "delivery/HelperProgress.h"

extern char** environ;

using namespace dz;

namespace {
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Signal 0 only probes the process; ESRCH means there is no such process, so a helper that ended
// but was not yet collected still counts as present.
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Sets environment variables for one scope and puts the old values back after it.
class TEnvironment {
 public:
  // Restores in reverse order, so a name set twice ends with the value it had before the first
  // Set.
  ~TEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    // A null value unsets the name instead of setting it.
    value ? setenv(name, value, 1) : unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HelperProgress, OpenGivesUpAtOnceWhenNoWindowCouldBeSeen) {
  // Each case leaves Open no way to show a window: an offscreen Qt platform, no display, or a
  // helper path that does not exist.
  const struct {
    const char* name;
    const char* platform;
    const char* display;
    const char* helper;
  } cases[] = {
      {"the offscreen platform", "offscreen", ":0", DZDIALOG},
      {"no display at all", nullptr, nullptr, DZDIALOG},
      {"no helper", nullptr, ":0", "/nonexistent/dzdialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvironment environment;
    environment.Set("QT_QPA_PLATFORM", c.platform);
    environment.Set("DISPLAY", c.display);
    // Unset in every case so a Wayland session cannot make a window possible.
    environment.Set("WAYLAND_DISPLAY", nullptr);
    THelperProgressDisplay display(c.helper);
    const auto start = Clock::now();
    EXPECT_FALSE(display.Open({}));
    display.ShowStatus("Connecting with server...");
    display.ShowPosition(50);
    display.Close();
    // Open failing and the three calls after it take under a second together, with no window to
    // wait for.
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(display.LastError().empty());
    EXPECT_FALSE(display.IsOpen());
    // HelperPid 0 shows no helper process was started or left behind.
    EXPECT_EQ(display.HelperPid(), 0);
  }
}

// A private X server for the tests that show the window, like a desktop without a window
// manager; those tests are skipped where Xvfb is not installed.
class HelperProgressOnADesktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without Xvfb, display_ stays empty and every test of the suite is skipped in SetUp.
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int numbers[2];
    if (pipe(numbers) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the pipe's write end, whose number goes to -displayfd; its output and
    // errors go to /dev/null.
    posix_spawn_file_actions_addclose(&actions, numbers[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(numbers[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    const int failed = posix_spawn(&server_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that a server that dies leaves the read end at end of
    // file and the loop ends.
    close(numbers[1]);
    if (failed) server_ = 0;
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd p{numbers[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    char c = 0;
    // Reads one byte at a time for up to 15 s; server_ is 0 after a failed spawn, which skips the
    // loop.
    while (server_ > 0 && Clock::now() < deadline && poll(&p, 1, 500) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      // A failed read, end of file or the newline ends the number.
      if (read(numbers[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(numbers[0]);
    // display_ is set only when a whole line with at least one character arrived.
    if (c == '\n' && !number.empty()) display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    // Asks the server to end, waits up to 3 s checking every 10 ms, then kills and collects it.
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (waitpid(server_, nullptr, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
    server_ = 0;
  }

  void SetUp() override {
    // display_ is empty when the server never gave its number, so the test is skipped.
    if (display_.empty()) GTEST_SKIP() << "no private X server (Xvfb) could be started";
    environment_.Set("DISPLAY", display_.c_str());
    environment_.Set("QT_QPA_PLATFORM", "xcb");
    environment_.Set("WAYLAND_DISPLAY", nullptr);
  }

  // Whether a window of that name is mapped on the private display, as X itself says.
  static bool WindowShown(const std::string& name) {
    // timeout bounds xwininfo at 10 s; with no window of that name the output has no IsViewable.
    const std::string command = "timeout 10 xwininfo -display " + display_ + " -name '" + name + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    return text.find("IsViewable") != std::string::npos;
  }

  static inline pid_t server_ = 0;
  static inline std::string display_;
  TEnvironment environment_;
};

TEST_F(HelperProgressOnADesktop, ShowsTheWindowFeedsItAndClosesItWithinItsBounds) {
  THelperProgressDisplay display(DZDIALOG);
  TProgressWindowRequest request;
  request.Modal = true;
  request.Caption = "Sending the report";
  auto start = Clock::now();
  ASSERT_TRUE(display.Open(request)) << display.LastError();
  // Open returns once the helper has shown the window, inside 5.5 s.
  EXPECT_LT(SecondsSince(start), 5.5) << "the painted answer's bound";
  EXPECT_TRUE(display.IsOpen());
  const pid_t helper = display.HelperPid();
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(WindowShown(request.Caption));

  start = Clock::now();
  display.ShowStatus("Message 1/1: Connecting with server...");
  display.ShowPosition(0);
  display.ShowStatus("Message 1/1: Sending message...");
  for (int position = 10; position <= 100; position += 10) display.ShowPosition(position);
  display.ShowStatus("Message 1/1: Message sent.");
  // Eleven positions and three statuses take under a second in all.
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_TRUE(display.IsOpen()) << display.LastError();
  EXPECT_FALSE(Gone(helper)) << "the helper took every change";

  start = Clock::now();
  display.Close();
  EXPECT_LT(SecondsSince(start), 1.5) << "the helper ends on the close message, well before it would be killed";
  // Close ends the helper and collects it, so Gone is already true.
  EXPECT_TRUE(Gone(helper)) << "ended and collected";
  EXPECT_FALSE(display.IsOpen());
  EXPECT_FALSE(WindowShown(request.Caption));
}

TEST_F(HelperProgressOnADesktop, AHelperKilledOrStoppedNeverHoldsTheDelivery) {
  const struct {
    const char* name;
    int signal;
    double closeSeconds;  // a stopped helper is waited for its bound, then killed
  } cases[] = {{"killed", SIGKILL, 0.5}, {"stopped", SIGSTOP, 2.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THelperProgressDisplay display(DZDIALOG);
    TProgressWindowRequest request;
    request.Modal = false;
    request.OwnColours = true;
    ASSERT_TRUE(display.Open(request)) << display.LastError();
    const pid_t helper = display.HelperPid();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(kill(helper, c.signal), 0);
    // 100 ms for the signal to take effect before any update is sent.
    usleep(100000);

    auto start = Clock::now();
    display.ShowStatus("Message 1/1: Sending message...");
    for (int position = 0; position <= 100; position += 25) display.ShowPosition(position);
    // Updates to a dead or stopped helper still return within a second in all.
    EXPECT_LT(SecondsSince(start), 1.0);
    if (c.signal == SIGKILL) {
      EXPECT_FALSE(display.IsOpen()) << "a write to the dead helper gave it up";
      EXPECT_FALSE(display.LastError().empty());
    }
    start = Clock::now();
    display.Close();
    // A killed helper is closed within 0.5 s; a stopped one within 2.5 s, its wait bound and the
    // kill after it.
    EXPECT_LT(SecondsSince(start), c.closeSeconds);
    EXPECT_TRUE(Gone(helper));
  }
}

TEST_F(HelperProgressOnADesktop, TheHelperEndsWithItsReporter) {
  // The reporter is a child that opens the window and dies without a word; its helper,
  // an orphan then, comes to this process (a subreaper), which sees it end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t reporter = fork();
  if (reporter == 0) {
    THelperProgressDisplay display(DZDIALOG);
    // 0 is written when Open fails, so the assertion below tells a window that never opened from a
    // helper that lingers.
    const pid_t helper = display.Open({}) ? display.HelperPid() : 0;
    (void)!write(report[1], &helper, sizeof helper);
    // _exit skips destructors and exit handlers, so the display object never closes its helper.
    _exit(0);  // no Close, no destructor
  }
  close(report[1]);
  pid_t helper = 0;
  pollfd p{report[0], POLLIN, 0};
  // At most 10 s for the child to report the helper's pid.
  ASSERT_GT(poll(&p, 1, 10000), 0);
  ASSERT_EQ(read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  close(report[0]);
  // Collects the reporter, so its orphaned helper now belongs to this process.
  waitpid(reporter, nullptr, 0);
  ASSERT_GT(helper, 0) << "the reporter's window was shown";
  const auto start = Clock::now();
  bool ended = false;
  // Polls every 10 ms for up to 5 s, collecting the helper as soon as it ends.
  while (!ended && SecondsSince(start) < 5.0) {
    ended = waitpid(helper, nullptr, WNOHANG) == helper;
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "the helper outlived its reporter";
  // A helper still running is killed and collected so it does not outlive the test.
  if (!ended) {
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
  }
  // The helper has to end within 2 s of the reporter being collected.
  EXPECT_LT(SecondsSince(start), 2.0);
  // Turns the subreaper flag off again for the tests that follow.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}
}  // namespace
