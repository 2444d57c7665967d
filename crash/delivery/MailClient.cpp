#include "delivery/MailClient.h"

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
#include "platform/Modules.h"

extern char** environ;  // the process environment (POSIX)

namespace dz {

namespace {
constexpr std::size_t kMaxAttachments = 32;
constexpr long kPollStepNanoseconds = 50'000'000;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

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

// A display name usable as one file name; empty when there is none.
std::string PlainFileName(const std::string& displayName) {
  const std::string name = FilePart(displayName);
  return name == "." || name == ".." ? std::string() : name;
}

// The folder (mode 0700) the attachments are handed over from: the user's cache folder,
// "DidaziZez/mail". A mail program may read its attachments only when its user presses
// Send, long after xdg-email has returned and the report's own temporary files are gone,
// so every attachment is linked (or copied) here and stays; folders older than a week go
// at the next hand-over.
std::string MailFolderBase() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base = cache && *cache ? cache : home && *home ? std::string(home) + "/.cache" : TemporaryFolder();
  if (base.back() == '/') base.pop_back();
  return base + "/DidaziZez/mail";
}

void PruneOldHandOvers(const std::string& base) {
  std::error_code error;
  const auto limit = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    std::error_code e;
    if (entry.is_directory(e) && !entry.is_symlink(e) && entry.last_write_time(e) < limit)
      std::filesystem::remove_all(entry.path(), e);
  }
}

// One hand-over: each file in a numbered subfolder of its own under the name it is sent
// under, so equal display names cannot collide.
class TNamingFolder {
 public:
  TNamingFolder() = default;
  TNamingFolder(const TNamingFolder&) = delete;
  TNamingFolder& operator=(const TNamingFolder&) = delete;

  // The path to attach for `path` sent as `displayName` (its own name when that is
  // empty); `path` itself when no copy can be made.
  std::string UnderName(const std::string& path, const std::string& displayName) {
    std::string name = PlainFileName(displayName);
    if (name.empty()) name = FilePart(path);
    if (name.empty() || !Create()) return path;
    const std::string sub = Folder + "/" + std::to_string(++Count);
    if (::mkdir(sub.c_str(), 0700) != 0) return path;
    const std::string target = sub + "/" + name;
    if (::link(path.c_str(), target.c_str()) == 0) return target;
    std::error_code error;
    std::filesystem::copy_file(path, target, error);
    return error ? path : target;
  }

  // Nothing was handed over: the empty folder goes.
  void RemoveIfUnused() {
    if (Count == 0 && !Folder.empty()) ::rmdir(Folder.c_str());
  }

 private:
  bool Create() {
    if (!Folder.empty()) return true;
    const std::string base = MailFolderBase();
    std::error_code error;
    std::filesystem::create_directories(base, error);
    ::chmod(base.c_str(), 0700);
    PruneOldHandOvers(base);
    std::string pattern = base + "/XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    Folder = pattern;
    return true;
  }

  std::string Folder;
  int Count = 0;
};

// The files to attach: non-empty entries naming existing files, at most 32, each under
// its display name.
std::vector<std::string> AttachedFiles(const std::vector<TMailAttachment>& list, TNamingFolder& naming) {
  std::vector<std::string> files;
  for (const TMailAttachment& a : list) {
    if (files.size() == kMaxAttachments) break;
    if (a.Path.empty() || !IsRegularFile(a.Path)) continue;
    files.push_back(naming.UnderName(FullPath(a.Path), a.DisplayName));
  }
  return files;
}

enum class TRunState { NotStarted, Ended, StillRunning };

struct TRun {
  TRunState State = TRunState::NotStarted;
  int Error = 0;           // why it did not start
  bool Succeeded = false;  // ended with exit status 0 (or its status is unknown)
};

// Starts `args[0]`, found on PATH, without a shell. Its stdin reads /dev/null and it
// inherits no descriptors beyond stdout and stderr (close-on-exec is not set on every
// descriptor the failing program holds). It gets its own process group, an empty signal
// mask and default signal actions, so what the failing program blocked or ignored
// (SIGPIPE, SIGCHLD) is not passed on to the mail program. Returns 0 or an errno value.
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
  const int rc = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc;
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
    if (r == child) return {TRunState::Ended, 0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
    if (r < 0 && errno != EINTR) return {TRunState::Ended, 0, true};
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) return {TRunState::StillRunning, 0, true};
    if (r == 0) {
      const timespec step{0, kPollStepNanoseconds};
      ::nanosleep(&step, nullptr);  // a signal only shortens the step; the deadline still holds
    }
  }
}

TRun Run(const std::vector<std::string>& args, int limitSeconds) {
  pid_t child = 0;
  const int error = Spawn(args, child);
  if (error != 0) return {TRunState::NotStarted, error, false};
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
    const std::string item = Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!item.empty()) recipients.push_back(item);
    if (end == std::string::npos) return recipients;
    start = end + 1;
  }
}

// xdg-email is a single program that starts or does not: there is no separate logon
// to refuse and no set of entry points that could be missing.
bool SendThroughMailClient(const TMailClientMessage& message, int limitSeconds) {
  // The texts are UTF-8 whatever the locale says.
  std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", SingleLine(ExpandVariables(message.Subject)),
                                   "--body", ExpandVariables(message.Body)};
  TNamingFolder naming;
  for (const std::string& file : AttachedFiles(message.Attachments, naming)) {
    args.push_back("--attach");
    args.push_back(file);
  }
  for (const std::string& recipient : SplitRecipients(message.Recipients)) args.push_back(recipient);

  const TRun run = Run(args, limitSeconds);
  naming.RemoveIfUnused();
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

bool SendThroughMailCommand(const std::string& recipients, const std::string& subject, const std::string& body,
                            const std::string& reportText, int limitSeconds) {
  const std::string address =
      MailtoAddress(recipients, ExpandVariables(subject), ExpandVariables(body) + "\r\n\r\n\r\n" + reportText);
  const TRun run = Run({"xdg-open", address}, limitSeconds);
  if (run.State == TRunState::NotStarted) {
    Warn(TDidaziZezErrorCode::eeEmailShellError, ErrorText(run.Error));
    return false;
  }
  return true;
}

}  // namespace dz
