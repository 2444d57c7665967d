#include "transport/MailClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "capture/engine/Warnings.h"
#include "capture/options/ExpandVariables.h"
#include "transport/MailHandOver.h"
#include "platform/ChildEnvironment.h"
#include "platform/Modules.h"
#include "platform/Text.h"

namespace dz {

namespace {
constexpr std::size_t kMaxAttachments = 32;
constexpr long kPollStepNanoseconds = 50'000'000;
// The most of a subject or body put on the mail program's command line.
constexpr std::size_t kCommandLineTextLimit = 500;
// The files a text too long for the command line is handed over in.
constexpr char kMessageFileName[] = "Message.txt";
constexpr char kReportFileName[] = "BugReport.txt";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Every run of control characters becomes one space: a subject is one line.
std::string SingleLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsControl(static_cast<unsigned char>(text[i]))) {
      out += text[i];
    } else if (i == 0 || !IsControl(static_cast<unsigned char>(text[i - 1]))) {
      out += ' ';
    }
  }
  return out;
}

bool IsRegularFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The mail program may run in another folder, so files are named by full paths.
std::string FullPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.string();
}

// The files to attach after the `first` ones: non-empty entries naming existing files,
// at most 32 in all, each under its display name.
std::vector<std::string> AttachedFiles(std::vector<std::string> first, const std::vector<TMailAttachment>& list,
                                       TMailHandOver& handOver) {
  for (const TMailAttachment& a : list) {
    if (first.size() >= kMaxAttachments) break;
    if (a.Path.empty() || !IsRegularFile(a.Path)) continue;
    first.push_back(handOver.UnderName(FullPath(a.Path), a.DisplayName));
  }
  return first;
}

// The start of `text`, at most `limit` bytes, cut before a UTF-8 sequence and marked
// with "..." where it was cut.
std::string Shortened(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

// A subject or body as it may go on a command line, which every local user can read:
// a few hundred bytes, the note saying where the whole text is added when it was cut.
std::string CommandLineText(const std::string& text, const std::string& noteWhenCut) {
  return text.size() <= kCommandLineTextLimit ? text : Shortened(text, kCommandLineTextLimit) + noteWhenCut;
}

enum class TRunState { NotStarted, Ended, StillRunning };

struct TRun {
  TRunState State = TRunState::NotStarted;
  int Error = 0;           // why it did not start
  bool Succeeded = false;  // ended with exit status 0 (or its status is unknown)
  std::string Outcome;     // how it ended when it did not succeed
};

// Starts `args[0]`, found on PATH, without a shell. Its stdin reads /dev/null and it
// inherits no descriptors beyond stdout and stderr (close-on-exec is not set on every
// descriptor the failing program holds). It gets its own process group, an empty signal
// mask and default signal actions, so what the failing program blocked or ignored
// (SIGPIPE, SIGCHLD) is not passed on to the mail program, and the environment without
// the report. Returns 0 or an errno value.
int Spawn(const std::vector<std::string>& args, pid_t& child) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const TChildEnvironment environment;
  const int rc = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environment.Pointers());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc;
}

TRun Ended(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {TRunState::Ended, 0, true, {}};
  const std::string outcome = WIFEXITED(status) ? "ended with exit status " + std::to_string(WEXITSTATUS(status))
                                                : "was ended by signal " + std::to_string(WTERMSIG(status));
  return {TRunState::Ended, 0, false, outcome};
}

// Polls for the child's end in short steps up to `limitSeconds`. A child still running
// then is the user's mail program at work: it is neither killed nor reaped later (it
// stays a zombie once it ends, until this process ends). When the child was reaped
// elsewhere (SIGCHLD ignored by the program) its status is unknown and counts as success.
TRun WaitBounded(pid_t child, int limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds > 0 ? limitSeconds : 0);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return Ended(status);
    if (r < 0 && errno != EINTR) return {TRunState::Ended, 0, true, {}};
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) return {TRunState::StillRunning, 0, true, {}};
    if (r == 0) {
      const timespec step{0, kPollStepNanoseconds};
      ::nanosleep(&step, nullptr);  // a signal only shortens the step; the deadline still holds
    }
  }
}

TRun Run(const std::vector<std::string>& args, int limitSeconds) {
  pid_t child = 0;
  const int error = Spawn(args, child);
  if (error != 0) return {TRunState::NotStarted, error, false, {}};
  return WaitBounded(child, limitSeconds);
}

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}
}  // namespace

std::string MailtoEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool kept = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string MailtoAddress(const std::string& recipients, const std::string& subject, const std::string& bodyAndReport) {
  return "mailto:" + recipients + "?Subject=" + MailtoEncode(subject) + "&Body=" + MailtoEncode(bodyAndReport);
}

std::vector<std::string> SplitRecipients(const std::string& text) {
  std::vector<std::string> recipients;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(",;", start);
    const std::string item =
        TrimBlanks(text.substr(start, end == std::string::npos ? std::string::npos : end - start), SpaceAndControls);
    if (!item.empty()) recipients.push_back(item);
    if (end == std::string::npos) return recipients;
    start = end + 1;
  }
}

// xdg-email is a single program that starts or does not: there is no separate logon
// to refuse and no set of entry points that could be missing.
bool SendThroughMailClient(const TMailClientMessage& message, int limitSeconds) {
  const std::string body = ExpandVariables(message.Body);
  TMailHandOver handOver;
  // A body too long for the command line (the report appended, a long message) goes whole
  // as the first attachment, and the command line carries its start.
  std::vector<std::string> first;
  if (body.size() > kCommandLineTextLimit) {
    const std::string file = handOver.NewFile(kMessageFileName, body);
    if (file.empty()) {
      handOver.Discard();
      Warn(TDidaziZezErrorCode::eeEmailMAPIError, "Cannot send the MAPI message.");
      return false;
    }
    first.push_back(file);
  }
  // The texts are UTF-8 whatever the locale says.
  std::vector<std::string> args = {
      "xdg-email", "--utf8", "--subject", CommandLineText(SingleLine(ExpandVariables(message.Subject)), ""), "--body",
      CommandLineText(body, std::string("\r\n\r\n(The whole text is attached as ") + kMessageFileName + ".)")};
  for (const std::string& file : AttachedFiles(first, message.Attachments, handOver)) {
    args.push_back("--attach");
    args.push_back(file);
  }
  for (const std::string& recipient : SplitRecipients(message.Recipients)) args.push_back(recipient);

  const TRun run = Run(args, limitSeconds);
  if (!run.Succeeded) handOver.Discard();
  if (run.State == TRunState::NotStarted) {
    Warn(TDidaziZezErrorCode::eeEmailMAPIError, "Cannot open the MAPI dll.");
    return false;
  }
  if (!run.Succeeded) {
    Warn(TDidaziZezErrorCode::eeEmailMAPIError, "Cannot send the MAPI message.");
    return false;
  }
  return true;
}

// The report goes as an attached file, never on a command line: xdg-email attaches it;
// without xdg-email, xdg-open's mailto: address names the file for the user to attach.
bool SendThroughMailCommand(const std::string& recipients, const std::string& subject, const std::string& body,
                            const std::string& reportText, int limitSeconds) {
  TMailHandOver handOver;
  const std::string report = handOver.NewFile(kReportFileName, reportText);
  if (report.empty()) {
    handOver.Discard();
    Warn(TDidaziZezErrorCode::eeEmailShellError, "Cannot write the report for the mail program.");
    return false;
  }
  const std::string shownSubject = CommandLineText(SingleLine(ExpandVariables(subject)), "");
  const std::string shownBody = CommandLineText(ExpandVariables(body), "");
  std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", shownSubject, "--body",
                                   shownBody + "\r\n\r\nThe report is attached (" + kReportFileName + ")."};
  args.push_back("--attach");
  args.push_back(report);
  for (const std::string& recipient : SplitRecipients(recipients)) args.push_back(recipient);
  TRun run = Run(args, limitSeconds);
  if (run.State == TRunState::NotStarted) {
    const std::string note = "\r\n\r\nThe report is saved in " + report + "; please attach it.";
    const std::string mailtoSubject = CommandLineText(ExpandVariables(subject), "");
    run = Run({"xdg-open", MailtoAddress(recipients, mailtoSubject, shownBody + note)}, limitSeconds);
  }
  if (!run.Succeeded) handOver.Discard();
  if (run.State == TRunState::NotStarted) {
    Warn(TDidaziZezErrorCode::eeEmailShellError, ErrorText(run.Error));
    return false;
  }
  if (!run.Succeeded) {
    Warn(TDidaziZezErrorCode::eeEmailShellError, "The mail program " + run.Outcome + ".");
    return false;
  }
  return true;
}

}  // namespace dz
