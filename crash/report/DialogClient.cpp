/*
 * Runs the dzdialog helper as a child process and talks to it over a Unix socket pair.
 * TDialogHelperProcess starts the child with its end of the pair as descriptor 3, polls whether it
 * has ended, and stops it, killing it when the grace time runs out. RunDialogHelper sends one
 * framed request, then reads frames in one-second slices. It answers each event through the raiser
 * callback until a reply arrives, the helper ends, the deadline passes or a frame cannot be read.
 * FindDialogHelper and NoVisibleDisplayReason decide beforehand whether a helper exists and
 * whether a window could be seen.
 */
#include "report/DialogClient.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/ChildEnvironment.h"
#include "platform/Modules.h"

namespace dz {

namespace {
bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }
}  // namespace

TDialogHelperProcess::~TDialogHelperProcess() {
  // A timeout of zero gives no grace: a helper that has not already ended is killed and reaped.
  if (pid_ > 0) Stop(0);
}

bool TDialogHelperProcess::Start(const std::string& helper, int& channel, std::string& error, bool detached) {
  int pair[2];
  // SOCK_CLOEXEC keeps both ends out of the child. The helper's end reaches it only through the
  // dup2 below, because dup2 gives descriptor 3 without the close-on-exec flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "cannot make the channel to the dialog helper";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);  // the helper's end is always descriptor 3
  // The program's other descriptors are not the helper's to hold (a socket or a pipe kept
  // open by a window would keep its peer waiting).
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  if (detached) {
    // A helper that outlives the program does not keep its standard streams either: a
    // pipeline reading the program's output would wait for the helper otherwise.
    for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  }
  // The helper is told where its channel is with the arguments "<helper> --channel 3". The strings
  // are copies because argv needs non-const char pointers.
  std::string program = helper, option = "--channel", fd = "3";
  char* argv[] = {program.data(), option.data(), fd.data(), nullptr};
  // The request carries the report; the environment does not.
  const TChildEnvironment environment;
  // posix_spawn returns an error number instead of setting errno, so any nonzero value means
  // failure.
  const int failed = posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv, environment.Pointers());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the helper's end is closed whether or not the start worked. Once the
  // helper's own copy closes, reads on the parent's end see end of stream.
  close(pair[1]);
  if (failed) {
    pid_ = 0;
    close(pair[0]);
    error = "cannot start " + helper;
    return false;
  }
  // Reset here so that a reused object does not report the previous helper's end.
  ended_ = false;
  endSignal_ = 0;
  channel = pair[0];
  return true;
}

bool TDialogHelperProcess::Ended() {
  // Once the child is reaped, the result is cached, since a later waitpid on that pid would no
  // longer find it.
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
  // Only a death by signal is recorded; a normal exit leaves endSignal_ at 0.
  if (ended_ && WIFSIGNALED(status)) endSignal_ = WTERMSIG(status);
  return ended_;
}

void TDialogHelperProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Ended() && std::chrono::steady_clock::now() < deadline) usleep(5000);
  if (!Ended()) {
    // A helper still running is killed, and the blocking waitpid reaps it.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = 0;
}

std::string FindDialogHelper() {
  const std::string beside = FolderPart(ExecutablePath()) + "dzdialog";
  if (Executable(beside)) return beside;
  if (const char* folder = std::getenv("DZDIALOG_PATH"); folder && *folder) {
    std::string path = folder;
    // A folder given as "/opt/x" or "/opt/x/" gives "/opt/x/dzdialog" either way.
    if (path.back() != '/') path += '/';
    path += "dzdialog";
    if (Executable(path)) return path;
  }
  return {};
}

std::string NoVisibleDisplayReason() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform) {
    // Only the part before the first ':' is the platform name, so a value with options after a
    // colon is judged by its name alone.
    const std::string name = std::string(platform).substr(0, std::string(platform).find(':'));
    if (name == "offscreen" || name == "minimal" || name == "vnc")
      return "the Qt platform \"" + name + "\" shows no window to a person";
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset.
  if ((!display || !*display) && (!wayland || !*wayland)) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return {};
}

std::optional<TDialogReply> RunDialogHelper(const std::string& helper, const TDialogRequest& request,
                                            const TDialogEventRaiser& raise, int limitSeconds, std::string& error,
                                            bool keepAfterReply, int* endSignal) {
  TDialogHelperProcess process;
  int channel = -1;
  if (!process.Start(helper, channel, error, keepAfterReply)) return std::nullopt;
  // Closes the channel on every return below. The process object's destructor likewise stops a
  // helper it still holds.
  struct TClose {
    int fd;
    ~TClose() { close(fd); }
  } closeChannel{channel};
  if (!WriteDialogFrame(channel, EncodeDialogRequest(request))) {
    error = "the dialog helper did not take the request";
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    // In slices of a second, so that a helper that died is noticed at once.
    std::string body;
    // Each read waits at most 1000 ms, so the helper's end and the overall deadline are checked
    // between reads.
    if (!ReadDialogFrame(channel, body, 1000)) {
      if (process.Ended() || std::chrono::steady_clock::now() >= deadline) {
        // endSignal is filled only when the helper has ended; it gets the signal number, or 0
        // after a normal exit.
        if (endSignal && process.Ended()) *endSignal = process.EndSignal();
        error = process.Ended() ? "the dialog helper ended without an answer" : "the dialog helper did not answer in time";
        return std::nullopt;
      }
      // A frame may have begun and stalled; nothing partial is kept, so only an idle wait retries.
      if (!body.empty()) {
        error = "the dialog helper's answer broke off";
        return std::nullopt;
      }
      continue;
    }
    const std::optional<TDialogMessage> message = DecodeDialogMessage(body);
    if (!message) {
      error = "the dialog helper's answer could not be read";
      return std::nullopt;
    }
    if (message->Kind == TDialogMessageKind::Reply) {
      // Release is called here, before the destructor runs, for a helper meant to outlive the
      // dialog.
      if (keepAfterReply) process.Release();
      return message->Reply;
    }
    if (message->Kind != TDialogMessageKind::Event) {
      error = "the dialog helper sent an unexpected message";
      return std::nullopt;
    }
    TDialogEvent answer = message->Event;
    // Without a raiser the flag goes back unchanged; with one, the program's answer replaces it.
    answer.Flag = raise ? raise(answer.Kind, answer.Flag) : answer.Flag;
    if (!WriteDialogFrame(channel, EncodeDialogEvent(answer, true))) {
      error = "the dialog helper went away during an event";
      return std::nullopt;
    }
  }
}

}  // namespace dz
