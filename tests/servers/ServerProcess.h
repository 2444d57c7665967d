#pragma once
// Runs one of the local test peers of tests/servers (or any program that announces
// itself with a line "READY <port>" on stdout) for the length of a test: the program
// gets a process group of its own, and the whole group is stopped when the test ends,
// so nothing it started outlives the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace dztest {

// Debian's interpreter: the one that sees the python3-aiosmtpd and python3-pyftpdlib
// packages.
inline constexpr const char* SystemPython = "/usr/bin/python3";

namespace detail {

// Everything a file descriptor holds from its start (a memfd the child wrote to).
inline std::string ReadWhole(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

// Starts argv with stdin from /dev/null, stdout on `out`, stderr on `err`, no other
// descriptors, default signal dispositions, nothing blocked, in a new process group
// led by the child. Returns 0 or an errno value.
inline int SpawnInOwnGroup(const std::vector<std::string>& argv, int out, int err, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // A test's own sockets must not stay open in the server: closing them in the test
  // has to reach the peer.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Whether `pid` has exited, waiting at most `limit`; the child is left unreaped, so its
// process id (and group id) cannot be reused meanwhile.
inline bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      return true;  // not our child any more: nothing left to wait for
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace detail

class TServerProcess {
 public:
  // Starts argv[0] (a path, not looked up on PATH) with the rest as its arguments.
  explicit TServerProcess(std::vector<std::string> argv) : argv_(std::move(argv)) {
    err_ = memfd_create("server-stderr", MFD_CLOEXEC);
    int pipeFds[2];
    if (err_ < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
      startError_ = std::string("cannot set up the output: ") + strerror(errno);
      return;
    }
    out_ = pipeFds[0];
    int error = detail::SpawnInOwnGroup(argv_, pipeFds[1], err_, pid_);
    close(pipeFds[1]);
    if (error != 0) {
      pid_ = -1;
      startError_ = "cannot start " + (argv_.empty() ? std::string("(nothing)") : argv_[0]) +
                    ": " + strerror(error);
    }
  }

  ~TServerProcess() {
    Stop();
    if (err_ >= 0) close(err_);
  }

  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // The port of the program's "READY <port>" line, waiting for it at most 15 s. 0 when
  // it does not come (the program failed, exited or hangs); Output() then says why.
  int Port() {
    if (port_ != 0 || pid_ < 0) return port_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      port_ = ReadyPort();
      if (port_ != 0 || stdoutClosed_) return port_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return 0;
      }
      // Short steps, so a program that exits while something it started still holds
      // the pipe is noticed too.
      pollfd p{out_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready > 0) {
        ReadStdout();
      } else if (ready == 0 && detail::WaitForExit(pid_, std::chrono::milliseconds(0))) {
        ReadStdout();
        port_ = ReadyPort();
        if (port_ == 0) stdoutClosed_ = true;
        return port_;
      }
    }
  }

  // What went wrong or what the program said: its stdout as far as read, all of its
  // stderr, and how it ended if it has.
  std::string Output() {
    std::string text;
    if (!startError_.empty()) text += startError_ + "\n";
    if (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      while (!stdoutClosed_ && poll(&p, 1, 0) > 0) ReadStdout();
    }
    text += "stdout:\n" + stdout_;
    text += "stderr:\n" + detail::ReadWhole(err_);
    if (timedOut_) text += "(no READY line within 15 s)\n";
    siginfo_t info{};
    if (pid_ > 0 &&
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      text += info.si_code == CLD_EXITED
                  ? "(exit status " + std::to_string(info.si_status) + ")\n"
                  : std::string("(killed by ") + strsignal(info.si_status) + ")\n";
    } else if (!exitText_.empty()) {
      text += "(" + exitText_ + ")\n";
    }
    return text;
  }

  // Whether the program is still running.
  bool Running() const {
    return pid_ > 0 && !detail::WaitForExit(pid_, std::chrono::milliseconds(0));
  }

  pid_t Pid() const { return pid_; }

  // SIGTERM to the process group, up to 3 s for the program to end, then SIGKILL to
  // whatever of the group is left, and reaps the program. Also done by the destructor.
  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      detail::WaitForExit(pid_, std::chrono::seconds(3));
      // The leader is not reaped yet, so the group id still names this group.
      kill(-pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      exitText_ = detail::DescribeStatus(status);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  void ReadStdout() {
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n > 0) {
      stdout_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      stdoutClosed_ = true;
    }
  }

  // The port of the first complete "READY <port>" line read so far, or 0.
  int ReadyPort() const {
    size_t start = 0;
    for (size_t end; (end = stdout_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = stdout_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("READY ", 0) != 0) continue;
      std::string digits = line.substr(6);
      if (digits.empty() || digits.size() > 5 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      int port = std::stoi(digits);
      if (port > 0 && port < 65536) return port;
    }
    return 0;
  }

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int port_ = 0;
  bool stdoutClosed_ = false;
  bool timedOut_ = false;
  std::string stdout_;
  std::string startError_;
  std::string exitText_;
};

// Absolute path of tests/servers (where smtp_server.py, dns_server.py, http_server.py,
// proxy_server.py, ftp_server.py, the fake trackers mantis_server.py, bugzilla_server.py
// and fogbugz_server.py, and make_cert.sh are).
inline std::string ServersFolder() {
#ifdef DZ_TEST_SERVERS
  return DZ_TEST_SERVERS;
#else
  std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  if (here.is_absolute()) return here.string();
  return std::filesystem::absolute("tests/servers").string();
#endif
}

// Command line of the SMTP peer; cert and key for mode starttls only.
inline std::vector<std::string> SmtpServerCommand(const std::string& mode, const std::string& store,
                                                  const std::string& cert = "",
                                                  const std::string& key = "") {
  std::vector<std::string> argv{SystemPython, ServersFolder() + "/smtp_server.py", "--mode", mode,
                                "--store", store};
  if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert});
  if (!key.empty()) argv.insert(argv.end(), {"--key", key});
  return argv;
}

// Command line of a peer that never lets a client finish (hostile_peers.py).
inline std::vector<std::string> HostilePeerCommand(const std::string& mode) {
  return {SystemPython, ServersFolder() + "/hostile_peers.py", "--mode", mode};
}

// Command line of the DNS peer; domain and exchanger for mode mx only.
inline std::vector<std::string> DnsServerCommand(const std::string& mode, const std::string& domain = "",
                                                 const std::string& exchanger = "") {
  std::vector<std::string> argv{SystemPython, ServersFolder() + "/dns_server.py", "--mode", mode};
  if (!domain.empty()) argv.insert(argv.end(), {"--domain", domain});
  if (!exchanger.empty()) argv.insert(argv.end(), {"--exchanger", exchanger});
  return argv;
}

// Command line of the HTTP peer: HTTPS with cert and key; with a user, its upload route
// requires Basic authentication with user and password; status is that route's answer.
inline std::vector<std::string> HttpServerCommand(const std::string& store, const std::string& cert = "",
                                                  const std::string& key = "",
                                                  const std::string& user = "",
                                                  const std::string& password = "",
                                                  int status = 200) {
  std::vector<std::string> argv{SystemPython, ServersFolder() + "/http_server.py", "--store", store};
  if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert});
  if (!key.empty()) argv.insert(argv.end(), {"--key", key});
  if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
  if (status != 200) argv.insert(argv.end(), {"--status", std::to_string(status)});
  return argv;
}

// Command line of the forwarding HTTP proxy (proxy.log goes to store); with a user, it
// requires Proxy-Authorization Basic with user and password.
inline std::vector<std::string> ProxyServerCommand(const std::string& store, const std::string& user = "",
                                                   const std::string& password = "") {
  std::vector<std::string> argv{SystemPython, ServersFolder() + "/proxy_server.py", "--store", store};
  if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
  return argv;
}

// Command line of the FTP peer: one user with every permission on root.
inline std::vector<std::string> FtpServerCommand(const std::string& root, const std::string& user,
                                                 const std::string& password) {
  return {SystemPython, ServersFolder() + "/ftp_server.py", "--root", root, "--user", user,
          "--password", password};
}

// Command line of a fake bug tracker: kind is "mantis", "bugzilla" or "fogbugz"; extraArgs
// are its arguments ("--user", U, "--password", P, "--project", NAME and the optional
// --projects, --category, --assignee, --closed-title-contains, --counter-at, and
// --ignore-return for mantis, --version for bugzilla). It answers GET /__reports,
// /__attachment?id=N&name=X and /__log besides the tracker's own pages.
inline std::vector<std::string> TrackerServerCommand(const std::string& kind,
                                                     const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv{SystemPython, ServersFolder() + "/" + kind + "_server.py"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return argv;
}

// Makes the test certificates in `folder` (ca.pem, server.pem, server.key, rogue.pem,
// rogue.key, and with otherHost also otherhost.pem and otherhost.key, for the name
// otherhost.invalid only) with make_cert.sh. "" when done, otherwise what went wrong.
inline std::string RunMakeCert(const std::string& folder, bool otherHost = false) {
  int output = memfd_create("make-cert-output", MFD_CLOEXEC);
  if (output < 0) return std::string("cannot set up the output: ") + strerror(errno);
  std::string script = ServersFolder() + "/make_cert.sh";
  pid_t pid = -1;
  std::vector<std::string> argv{"/bin/sh", script, folder};
  if (otherHost) argv.push_back("--otherhost");
  int error = detail::SpawnInOwnGroup(argv, output, output, pid);
  if (error != 0) {
    close(output);
    return "cannot start " + script + ": " + strerror(error);
  }
  bool finished = detail::WaitForExit(pid, std::chrono::seconds(30));
  if (!finished) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string said = detail::ReadWhole(output);
  close(output);
  if (!finished) return script + " did not finish within 30 s: " + said;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return script + " failed (" + detail::DescribeStatus(status) + "): " + said;
}

}  // namespace dztest
