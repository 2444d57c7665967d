#include "output/DialogClient.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/HelperPrograms.h"
#include "platform/ChildEnvironment.h"
#include "platform/Modules.h"

namespace dz {

namespace {

int MillisecondsBefore(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

}  // namespace

TDialogHelperProcess::~TDialogHelperProcess() {
  if (pid_ > 0) Stop(0);
}

bool TDialogHelperProcess::Start(const std::string& helper, int& channel, std::string& error, bool detached) {
  int pair[2];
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
  std::string program = helper, option = "--channel", fd = "3";
  char* argv[] = {program.data(), option.data(), fd.data(), nullptr};
  // The request carries the report; the environment does not.
  const TChildEnvironment environment;
  const int failed = posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv, environment.Pointers());
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (failed) {
    pid_ = 0;
    close(pair[0]);
    error = "cannot start " + helper;
    return false;
  }
  ended_ = false;
  endSignal_ = 0;
  channel = pair[0];
  return true;
}

bool TDialogHelperProcess::Ended() {
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
  if (ended_ && WIFSIGNALED(status)) endSignal_ = WTERMSIG(status);
  return ended_;
}

void TDialogHelperProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Ended() && std::chrono::steady_clock::now() < deadline) usleep(5000);
  if (!Ended()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = 0;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::string FindDialogHelper() { return FindHelperProgram("dzdialog", "DZDIALOG_PATH"); }

std::string NoVisibleDisplayReason() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform) {
    const std::string name = std::string(platform).substr(0, std::string(platform).find(':'));
    if (name == "offscreen" || name == "minimal" || name == "vnc")
      return "the Qt platform \"" + name + "\" shows no window to a person";
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return {};
}

std::optional<TDialogReply> RunDialogHelper(const std::string& helper, const TDialogRequest& request,
                                            const TDialogEventRaiser& raise, int limitSeconds, std::string& error,
                                            bool keepAfterReply, int* endSignal) {
  TDialogHelperProcess process;
  int channel = -1;
  if (!process.Start(helper, channel, error, keepAfterReply)) return std::nullopt;
  struct TClose {
    int fd;
    ~TClose() { close(fd); }
  } closeChannel{channel};
  // One bound for the whole run: every read and write gets what is left of it, so a
  // helper that keeps sending events or trickles its bytes meets it as a silent one does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  if (!WriteDialogFrame(channel, EncodeDialogRequest(request), MillisecondsBefore(deadline))) {
    error = "the dialog helper did not take the request";
    return std::nullopt;
  }
  for (;;) {
    const int left = MillisecondsBefore(deadline);
    if (left == 0) {
      error = "the dialog helper did not answer in time";
      return std::nullopt;
    }
    // In slices of a second, so that a helper that died is noticed at once.
    if (!Readable(channel, std::min(left, 1000))) {
      if (process.Ended()) {
        error = "the dialog helper ended without an answer";
        if (endSignal) *endSignal = process.EndSignal();
        return std::nullopt;
      }
      continue;
    }
    std::string body;
    if (!ReadDialogFrame(channel, body, MillisecondsBefore(deadline))) {
      // A helper that closed its end is ending: collected first (a second at most), so
      // that its death is told apart from an answer that broke off.
      char next = 0;
      if (recv(channel, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
        for (int i = 0; i < 200 && !process.Ended(); ++i) usleep(5000);
      error = process.Ended() ? "the dialog helper ended without an answer"
              : MillisecondsBefore(deadline) == 0 ? "the dialog helper did not answer in time"
                                                  : "the dialog helper's answer broke off";
      if (endSignal) *endSignal = process.EndSignal();
      return std::nullopt;
    }
    const std::optional<TDialogMessage> message = DecodeDialogMessage(body);
    if (!message) {
      error = "the dialog helper's answer could not be read";
      return std::nullopt;
    }
    if (message->Kind == TDialogMessageKind::Reply) {
      if (keepAfterReply) process.Release();
      return message->Reply;
    }
    if (message->Kind != TDialogMessageKind::Event) {
      error = "the dialog helper sent an unexpected message";
      return std::nullopt;
    }
    TDialogEvent answer = message->Event;
    answer.Flag = raise ? raise(answer.Kind, answer.Flag) : answer.Flag;
    if (!WriteDialogFrame(channel, EncodeDialogEvent(answer, true), MillisecondsBefore(deadline))) {
      error = "the dialog helper went away during an event";
      return std::nullopt;
    }
  }
}

}  // namespace dz
