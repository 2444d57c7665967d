// Handing a report to the mail program: the mailto: address, the recipients, and real
// runs of stand-in "xdg-email" and "xdg-open" scripts put first on PATH, with what they
// are given on their command line, in their environment and as files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/engine/Warnings.h"
#include "transport/MailClient.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {

TEST(Mailto, EncodingKeepsOnlyLettersDigitsDashAndHighBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" ", "%20"},
      {"\r\n", "%0D%0A"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9%20\xE2\x82\xAC"},  // UTF-8 bytes stay as they are
      {"a-Z-09", "a-Z-09"},
      {"._~@", "%2E%5F%7E%40"},
      {"%+&=?#/", "%25%2B%26%3D%3F%23%2F"},
      {std::string("\0\x7F\xFF", 3), "%00%7F\xFF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MailtoEncode(c.in), c.out) << c.in;

  EXPECT_EQ(MailtoAddress("dev@x.org; qa@y.org", "Crash in Demo", "Hello,\r\nreport"),
            "mailto:dev@x.org; qa@y.org?Subject=Crash%20in%20Demo&Body=Hello%2C%0D%0Areport");
}

TEST(Mailto, RecipientsSplitAtCommaAndSemicolon) {
  const struct {
    std::string text;
    std::vector<std::string> recipients;
  } cases[] = {
      {"a@x.org; b@y.org", {"a@x.org", "b@y.org"}},
      {" a@x.org ,,; b@y.org ;c@z.org,", {"a@x.org", "b@y.org", "c@z.org"}},
      {"\ta@x.org\r\n", {"a@x.org"}},
      {"Dev Team <dev@x.org>", {"Dev Team <dev@x.org>"}},
      {" ; , ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitRecipients(c.text), c.recipients) << c.text;
}

// Records its arguments NUL-separated and the environment it was started with, copies
// each attached file as found at call time, and lists its open descriptors; then sleeps
// and exits as the test asks.
const char kFakeProgram[] = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
name=${0##*/}
printf '%s\0' "$@" > "$FAKE_RECORD/$name.args"
cat /proc/$$/environ > "$FAKE_RECORD/$name.env"
mkdir -p "$FAKE_RECORD/$name.files"
previous=
for arg in "$@"; do
  if [ "$previous" = --attach ]; then cp -- "$arg" "$FAKE_RECORD/$name.files/" || exit 9; fi
  previous=$arg
done
for fd in /proc/$$/fd/*; do echo "${fd##*/} $(readlink "$fd")"; done > "$FAKE_RECORD/$name.fds"
if [ -n "$FAKE_SLEEP" ]; then echo $$ > "$FAKE_RECORD/$name.pid"; exec >/dev/null 2>&1; exec sleep "$FAKE_SLEEP"; fi
exit "${FAKE_EXIT:-0}"
)sh";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The file the body of a mailto: address names: "... saved in PATH; please attach it."
std::string SavedReportPath(const std::string& body) {
  const std::size_t start = body.find("saved in ");
  const std::size_t end = body.rfind("; please");
  return start == std::string::npos || end == std::string::npos ? std::string() : body.substr(start + 9, end - start - 9);
}

class MailClientRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dz-mail-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Root = pattern;
    Bin = Root + "/bin";
    Record = Root + "/record";
    fs::create_directories(Bin);
    fs::create_directories(Record);
    const char* path = std::getenv("PATH");
    HadPath = path != nullptr;
    if (HadPath) SavedPath = path;
    ::setenv("PATH", Bin.c_str(), 1);
    ::setenv("FAKE_RECORD", Record.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (Root + "/cache").c_str(), 1);
    Install("xdg-email", true);
    Install("xdg-open", true);
    ClearLastError();
  }

  void TearDown() override {
    if (HadPath) ::setenv("PATH", SavedPath.c_str(), 1);
    else ::unsetenv("PATH");
    for (const char* name : {"FAKE_RECORD", "FAKE_EXIT", "FAKE_SLEEP", "DZ_MAIL_TEST_NAME", "XDG_CACHE_HOME", "_ExceptMsg",
                             "_BugReport", "_LineBreak"})
      ::unsetenv(name);
    fs::remove_all(Root);
  }

  void Install(const std::string& program, bool present) {
    const std::string path = Bin + "/" + program;
    fs::remove(path);
    if (!present) return;
    WriteFile(path, kFakeProgram);
    ::chmod(path.c_str(), 0755);
  }

  // The arguments the stand-in `program` was called with (without its own name).
  std::vector<std::string> Arguments(const std::string& program) const {
    const std::string text = ReadFile(Record + "/" + program + ".args");
    std::vector<std::string> args;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  std::string Root, Bin, Record, SavedPath;
  bool HadPath = false;
};

TEST_F(MailClientRun, AttachmentsArriveUnderTheirDisplayNamesWhileXdgEmailRuns) {
  const std::string files = Root + "/files";
  fs::create_directories(files);
  // Entries that are empty, missing or not a file are skipped; of 40 files the first 32 go.
  std::vector<TMailAttachment> attachments = {{"", "empty.txt"}, {files + "/missing.txt", ""}, {files, "folder"}};
  std::vector<std::string> sentNames;
  for (int i = 0; i < 40; ++i) {
    const std::string own = "f" + std::to_string(i) + ".txt";
    WriteFile(files + "/" + own, "file " + std::to_string(i));
    const std::string display = i % 3 == 0 ? "" : i % 3 == 1 ? own : "r" + std::to_string(i) + "__farm.log";
    attachments.push_back({files + "/" + own, display});
    sentNames.push_back(display.empty() ? own : display);
  }
  ::setenv("DZ_MAIL_TEST_NAME", "Demo", 1);
  const std::string body = "Body of %DZ_MAIL_TEST_NAME%\r\n\tindented";
  const TMailClientMessage message{" dev@x.org; qa@y.org ,", "Report %DZ_MAIL_TEST_NAME%\r\n\tfrom\x1F\x7F" "farm", body,
                                   attachments};

  ASSERT_TRUE(SendThroughMailClient(message, 30)) << LastErrorMessage();
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeNone);

  const std::vector<std::string> args = Arguments("xdg-email");
  ASSERT_EQ(args.size(), 5u + 2 * 32 + 2);
  EXPECT_EQ(args[0], "--utf8");
  EXPECT_EQ(args[1], "--subject");
  EXPECT_EQ(args[2], "Report Demo from farm");  // one space for each run of control characters
  EXPECT_EQ(args[3], "--body");
  EXPECT_EQ(args[4], "Body of Demo\r\n\tindented");
  for (int i = 0; i < 32; ++i) {
    const std::string& path = args[5 + 2 * i + 1];
    EXPECT_EQ(args[5 + 2 * i], "--attach");
    EXPECT_EQ(fs::path(path).filename().string(), sentNames[i]);
    EXPECT_EQ(ReadFile(Record + "/xdg-email.files/" + sentNames[i]), "file " + std::to_string(i)) << i;
    // The mail program may read its attachments only when its user sends: they stay in the
    // user's cache folder after xdg-email has returned, also once the originals are gone.
    EXPECT_EQ(path.rfind(Root + "/cache/DidaziZez/mail/", 0), 0u) << path;
    fs::remove(files + "/f" + std::to_string(i) + ".txt");
    EXPECT_EQ(ReadFile(path), "file " + std::to_string(i)) << path;
  }
  EXPECT_FALSE(fs::exists(Record + "/xdg-email.files/f32.txt"));
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{"dev@x.org", "qa@y.org"}));
}

TEST_F(MailClientRun, ReportTextIsOneArgumentOrAFileAndNoDescriptorIsInherited) {
  const std::string pwned = Root + "/pwned";
  const std::string report = "He said \"it's broken\"; `touch " + pwned + "` $(touch " + pwned + ")\n" +
                             "line two; echo $HOME | cat & wait\r\n\t'single' \\ 50% of 60% caf\xC3\xA9\n";
  const std::string marker = Root + "/open-in-the-program";
  WriteFile(marker, "x");
  // Open without O_CLOEXEC, and as this process's stdin for the duration of the runs.
  const int leaked = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  const int savedStdin = ::dup(STDIN_FILENO);
  ::dup2(leaked, STDIN_FILENO);

  // A short body goes as it is; the command route attaches the report as a file, and
  // without xdg-email the mailto: address names that file.
  const bool sentByClient = SendThroughMailClient({"dev@x.org", "Crash", "See below\r\n\r\n\r\n" + report, {}}, 30);
  const std::vector<std::string> clientArgs = Arguments("xdg-email");
  const bool sentByCommand = SendThroughMailCommand("dev@x.org", "Crash \"x\"", "See below", report, 30);
  const std::vector<std::string> commandArgs = Arguments("xdg-email");
  Install("xdg-email", false);
  const bool sentByOpen = SendThroughMailCommand("dev@x.org", "Crash \"x\"", "See below", report, 30);
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  ::close(leaked);

  ASSERT_TRUE(sentByClient && sentByCommand && sentByOpen) << LastErrorMessage();
  EXPECT_EQ(clientArgs,
            (std::vector<std::string>{"--utf8", "--subject", "Crash", "--body", "See below\r\n\r\n\r\n" + report, "dev@x.org"}));
  ASSERT_EQ(commandArgs.size(), 8u);
  EXPECT_EQ(commandArgs, (std::vector<std::string>{"--utf8", "--subject", "Crash \"x\"", "--body",
                                                   "See below\r\n\r\nThe report is attached (BugReport.txt).", "--attach",
                                                   commandArgs[6], "dev@x.org"}));
  EXPECT_EQ(ReadFile(commandArgs[6]), report);
  EXPECT_EQ(ReadFile(Record + "/xdg-email.files/BugReport.txt"), report) << "readable while xdg-email runs";

  const std::vector<std::string> args = Arguments("xdg-open");
  ASSERT_EQ(args.size(), 1u);
  const std::string body = PercentDecoded(args[0].substr(args[0].find("&Body=") + 6));
  const std::string saved = SavedReportPath(body);
  EXPECT_EQ(args[0], MailtoAddress("dev@x.org", "Crash \"x\"",
                                   "See below\r\n\r\nThe report is saved in " + saved + "; please attach it."));
  EXPECT_EQ(ReadFile(saved), report);
  EXPECT_FALSE(fs::exists(pwned));
  for (const char* program : {"xdg-email", "xdg-open"}) {
    const std::string fds = ReadFile(Record + "/" + program + ".fds");
    EXPECT_NE(fds.find("0 /dev/null\n"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(marker), std::string::npos) << fds;
  }
}

// A report far past what a command line or the environment may hold (the program has put
// its failure message and report into its own environment for the option texts): every
// route hands it over whole in an owner-only file; the mail program's command line stays
// short and neither it nor its environment carries any of the report.
TEST_F(MailClientRun, ALargeReportGoesAsAnOwnerOnlyFileNeverOnTheCommandLineOrInTheEnvironment) {
  const std::string message = "Access violation " + std::string(70000, 'm') + " MESSAGE-END";
  std::string report = "REPORT-START\r\n";
  while (report.size() < 200000) report += "  1.1 Some line of the report text, numbered and long enough\r\n";
  report += "REPORT-END";
  ::setenv("_ExceptMsg", message.c_str(), 1);
  ::setenv("_BugReport", report.c_str(), 1);
  ::setenv("_LineBreak", "\r\n", 1);
  ::setenv("DZ_MAIL_TEST_NAME", "Demo", 1);
  const struct Case {
    bool command;      // the command route (else the mail client's)
    bool mailProgram;  // xdg-email present (else xdg-open takes the command route)
    std::string fileName;
    std::string fileText;  // what the handed-over file holds
  } cases[] = {
      {false, true, "Message.txt", "Failed: " + message + "\r\n\r\n\r\n" + report},
      {true, true, "BugReport.txt", report},
      {true, false, "BugReport.txt", report},
  };
  for (const Case& c : cases) {
    Install("xdg-email", c.mailProgram);
    fs::remove_all(Record);
    fs::create_directories(Record);
    ClearLastError();
    const std::string program = c.mailProgram ? "xdg-email" : "xdg-open";
    const std::string what = std::string(c.command ? "command route through " : "client route through ") + program;
    const bool sent =
        c.command ? SendThroughMailCommand("dev@x.org", "%_ExceptMsg%", "Failed: %_ExceptMsg%", report, 30)
                  : SendThroughMailClient({"dev@x.org", "%_ExceptMsg%", "Failed: %_ExceptMsg%\r\n\r\n\r\n" + report, {}}, 30);
    ASSERT_TRUE(sent) << what << ": " << LastErrorMessage();
    const std::string cmdline = PercentDecoded(ReadFile(Record + "/" + program + ".args"));
    EXPECT_LT(ReadFile(Record + "/" + program + ".args").size(), 2500u) << what;
    EXPECT_NE(cmdline.find("Access violation mmm"), std::string::npos) << what << ": the message's start is shown";
    EXPECT_EQ(cmdline.find(std::string(600, 'm')), std::string::npos) << what << ": only its start";
    const std::vector<std::string> args = Arguments(program);
    std::string file;
    if (c.mailProgram) {
      ASSERT_GE(args.size(), 7u) << what;
      EXPECT_EQ(args[5], "--attach") << what;
      file = args[6];
    } else {
      file = SavedReportPath(PercentDecoded(args[0].substr(args[0].find("&Body=") + 6)));
    }
    EXPECT_EQ(fs::path(file).filename().string(), c.fileName) << what;
    EXPECT_EQ(ReadFile(file), c.fileText) << what;
    struct stat info{};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    EXPECT_EQ(info.st_uid, ::geteuid()) << file;
    ASSERT_EQ(::lstat(fs::path(file).parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << what << ": the hand-over folder is private";

    const std::string environment = ReadFile(Record + "/" + program + ".env");
    EXPECT_NE(environment.find("FAKE_RECORD="), std::string::npos) << what << ": the program's own variables pass";
    EXPECT_NE(environment.find("DZ_MAIL_TEST_NAME=Demo"), std::string::npos) << what;
    for (const char* leaked : {"MESSAGE-END", "REPORT-START", "REPORT-END"}) {
      EXPECT_EQ(cmdline.find(leaked), std::string::npos) << what << ": " << leaked;
      EXPECT_EQ(environment.find(leaked), std::string::npos) << what << ": " << leaked;
    }
    EXPECT_EQ(environment.find("Access violation"), std::string::npos) << what;
    for (const char* variable : {"_ExceptMsg=", "_BugReport=", "_LineBreak="})
      EXPECT_EQ(environment.find(variable), std::string::npos) << what << ": " << variable;
  }
}

// How many hand-over folders the user's cache folder holds.
std::size_t HandOvers(const std::string& root) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(root + "/cache/DidaziZez/mail", error); !error && it != fs::directory_iterator(); ++it)
    ++count;
  return count;
}

// A hand-over fails when its program cannot start or ends with another status than 0,
// and then leaves no files behind.
TEST_F(MailClientRun, OutcomesAndRecordedErrors) {
  const struct {
    bool command;      // the command route (else the mail client's)
    bool email, open;  // which programs are present
    const char* exitStatus;
    bool result;
    TDidaziZezErrorCode code;
    std::string message;
  } cases[] = {
      {false, true, true, "0", true, TDidaziZezErrorCode::eeNone, ""},
      {false, true, true, "3", false, TDidaziZezErrorCode::eeEmailMAPIError, "Cannot send the MAPI message."},
      {false, false, true, "0", false, TDidaziZezErrorCode::eeEmailMAPIError, "Cannot open the MAPI dll."},
      {true, true, true, "0", true, TDidaziZezErrorCode::eeNone, ""},
      {true, true, true, "4", false, TDidaziZezErrorCode::eeEmailShellError, "The mail program ended with exit status 4."},
      {true, false, true, "0", true, TDidaziZezErrorCode::eeNone, ""},
      {true, false, true, "4", false, TDidaziZezErrorCode::eeEmailShellError, "The mail program ended with exit status 4."},
      {true, false, false, "0", false, TDidaziZezErrorCode::eeEmailShellError, std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    Install("xdg-email", c.email);
    Install("xdg-open", c.open);
    ::setenv("FAKE_EXIT", c.exitStatus, 1);
    ClearLastError();
    const std::size_t before = HandOvers(Root);
    // The client's body is long enough to go as a file of its own.
    const bool sent = c.command ? SendThroughMailCommand("dev@x.org", "s", "b", "report", 30)
                                : SendThroughMailClient({"dev@x.org", "s", std::string(600, 'b'), {}}, 30);
    const std::string what = std::string(c.command ? "command" : "client") + " email=" + std::to_string(c.email) +
                             " open=" + std::to_string(c.open) + " exit=" + c.exitStatus;
    EXPECT_EQ(sent, c.result) << what;
    EXPECT_EQ(LastErrorCode(), c.code) << what;
    EXPECT_EQ(LastErrorMessage(), c.message) << what;
    EXPECT_EQ(HandOvers(Root), before + (c.result ? 1 : 0)) << what;
  }
}

TEST_F(MailClientRun, AProgramStillRunningAtTheLimitIsLeftToHandTheMessageOver) {
  ::setenv("FAKE_SLEEP", "6", 1);
  for (const bool command : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    const bool sent = command ? SendThroughMailCommand("dev@x.org", "s", "b", "report", 1)
                              : SendThroughMailClient({"dev@x.org", "s", "b", {}}, 1);
    EXPECT_TRUE(sent) << command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << command;
    EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeNone);
    // The program left running is this test's to end (its own process group) and collect.
    const pid_t left = static_cast<pid_t>(std::atoi(ReadFile(Record + "/xdg-email.pid").c_str()));
    ASSERT_GT(left, 0);
    ::killpg(left, SIGKILL);
    ::waitpid(left, nullptr, 0);
  }
}

}  // namespace
