#include "guardian/GuardianService.h"

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "capture/modules/ModuleDataLoader.h"
#include "guardian/GuardianStore.h"
#include "guardian/ProcessSeizure.h"
#include "guardian/RemoteFacts.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// Only one answer goes out per request: the work's own, or the watchdog's when the
// limit passes first.
std::atomic<bool> answered{false};

void SendAnswer(int socket, TGuardianMessage message, bool done) {
  TGuardianAnswer answer;
  answer.message = message;
  answer.done = done ? 1 : 0;
  while (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void WriteAnswer(int socket, bool reported) {
  if (answered.exchange(true)) return;
  SendAnswer(socket, TGuardianMessage::Report, reported);
}

// The text after `key` ("SigCgt:", "TracerPid:") in the status of task `tid` of `pid`;
// empty when the task or the line is gone.
std::string TaskStatusField(pid_t pid, pid_t tid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// Whether `signal`, delivered to task `tid` now, ends the process: its default action
// ends it, and the process neither catches nor ignores it (a fault the kernel forces on
// a thread that blocks it has had its handler taken away already).
bool SignalEndsProcess(pid_t pid, pid_t tid, int signal) {
  switch (signal) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
      return false;
    default: break;
  }
  const unsigned long long bit = 1ull << (signal - 1);
  const auto mask = [&](const char* key) { return std::strtoull(TaskStatusField(pid, tid, key).c_str(), nullptr, 16); };
  return !(mask("SigCgt:") & bit) && !(mask("SigIgn:") & bit);
}

// Whether a task of `pid` is still traced by this guardian: after a watch or a report
// every task must be let go, or it would stay stopped with nobody to let it go on.
bool StillTracing(pid_t pid) {
  for (pid_t tid : TaskIdsOf(pid))
    if (std::atoi(TaskStatusField(pid, tid, "TracerPid:").c_str()) == ::getpid()) return true;
  return false;
}

bool IsExitStop(int status) { return status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)); }

// At an exit stop: whether the task ends with the whole process rather than alone. A
// thread ending alone (pthread_exit) does so with status 0; the exit of all threads
// (exit_group with a status, a fatal signal) gives each the process's status.
bool EndsWithProcess(pid_t tid) {
  unsigned long status = 0;
  return ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &status) == 0 && status != 0;
}
// A stop for a signal on its way to the task (not an event stop).
int DeliveredSignal(int status) { return status >> 16 == 0 ? WSTOPSIG(status) : 0; }

// Ends the guardian when a report outlives its limit: the program gets its answer and
// the exit detaches every task still seized, so the program is never held longer.
class TWatchdog {
 public:
  TWatchdog(int socket, std::chrono::steady_clock::time_point deadline)
      : thread_([this, socket, deadline] {
          std::unique_lock lock(mutex_);
          if (done_.wait_until(lock, deadline, [this] { return finished_; })) return;
          WriteAnswer(socket, false);
          std::fprintf(stderr, "dzguard: the report did not finish within %lld seconds\n",
                       static_cast<long long>(GuardianActLimit.count()));
          ::_exit(1);
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};
}  // namespace

bool IsGuardianRequest(const void* data, std::size_t size) {
  if (size != sizeof(TGuardianRequest)) return false;
  TGuardianRequest request;
  std::memcpy(&request, data, sizeof request);
  return request.magic == GuardianMagic && request.version == GuardianVersion;
}

TGuardianService::TGuardianService(int socket, pid_t pid) : socket_(socket), pid_(pid) {
  // A held task's stop wakes the watch at once (SIGCHLD, read through a descriptor).
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  stops_ = ::signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
}

TGuardianService::~TGuardianService() {
  if (stops_ >= 0) ::close(stops_);
}

TGuardianService::TReceived TGuardianService::Receive(TGuardianRequest& message, int milliseconds) {
  alignas(TGuardianRequest) unsigned char buffer[sizeof(TGuardianRequest) + 1];
  for (;;) {
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return TReceived::Failed;
    }
    if (ready == 0) return TReceived::Nothing;
    // MSG_TRUNC: the record's real length, so a longer record is not taken for a request.
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
    if (n == 0) return TReceived::End;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? TReceived::End : TReceived::Failed;
    }
    if (!IsGuardianRequest(buffer, static_cast<std::size_t>(n))) continue;
    std::memcpy(&message, buffer, sizeof message);
    return TReceived::Message;
  }
}

int TGuardianService::Run() {
  SetDebugNameCodec(DebugNameCodec());  // the program's debug names are read as its reporter reads them
  for (;;) {
    TGuardianRequest request;
    switch (Receive(request, -1)) {
      case TReceived::End: return 0;
      case TReceived::Failed: return 1;
      case TReceived::Nothing: continue;
      case TReceived::Message: break;
    }
    if (request.message == TGuardianMessage::Watch) {
      if (!Watch(request)) return 0;
    } else if (request.message == TGuardianMessage::Report) {
      TProcessSeizure seizure(pid_, std::chrono::steady_clock::now() + GuardianActLimit);
      Answer(TGuardianMessage::Report, ReportWithin(request, seizure));
    }
    // A task still traced now would stay stopped for good: the guardian's end lets it go.
    if (StillTracing(pid_)) {
      std::fprintf(stderr, "dzguard: a task of process %d could not be let go; the guardian ends\n",
                   static_cast<int>(pid_));
      return 1;
    }
  }
}

bool TGuardianService::Watch(const TGuardianRequest& failure) {
  TProcessSeizure seizure(pid_, std::chrono::steady_clock::now() + GuardianActLimit);
  std::string reason;
  const bool held = seizure.Hold(reason);
  Answer(TGuardianMessage::Watch, held);
  if (!held) {
    std::fprintf(stderr, "dzguard: process %d cannot be held: %s\n", static_cast<int>(pid_), reason.c_str());
    return true;
  }
  // What the program says decides first: it settled (let go), or hands the failure over.
  // Returns whether the watch is over; `open` false when the socket ended.
  bool open = true;
  const auto heard = [&](int milliseconds) {
    TGuardianRequest message;
    for (;;) {
      const TReceived got = Receive(message, milliseconds);
      if (got == TReceived::Nothing) return false;
      if (got != TReceived::Message) return !(open = false);
      if (message.message == TGuardianMessage::Settled) {
        // A task still traced would stop on its next signal with nobody to let it go on:
        // the guardian then ends, and its end lets every task go.
        if (!seizure.Release()) open = false;
        return true;
      }
      if (message.message == TGuardianMessage::Report) {
        Answer(TGuardianMessage::Report, ReportWithin(message, seizure));
        return true;
      }
      milliseconds = 0;
    }
  };
  for (;;) {
    pollfd wait[2] = {{socket_, POLLIN, 0}, {stops_, POLLIN, 0}};
    if (::poll(wait, stops_ >= 0 ? 2 : 1, stops_ >= 0 ? -1 : 2) < 0 && errno != EINTR) return true;
    signalfd_siginfo drained;
    while (stops_ >= 0 && ::read(stops_, &drained, sizeof drained) > 0) {
    }
    if ((wait[0].revents & (POLLIN | POLLHUP | POLLERR)) && heard(0)) return open;
    TProcessSeizure::TStop stop;
    while (seizure.NextStop(stop)) {
      const int signal = DeliveredSignal(stop.status);
      // A thread that ends on its own is let go; the failing or main thread's end, or
      // any thread's end with the others, is the process's.
      const bool failingThreadEnds = IsExitStop(stop.status) &&
                                     (stop.tid == failure.thread || stop.tid == pid_ || EndsWithProcess(stop.tid));
      const bool killedBySignal = signal && SignalEndsProcess(pid_, stop.tid, signal);
      if (!failingThreadEnds && !killedBySignal) {
        seizure.Resume(stop.tid, signal);
        continue;
      }
      // The process is ending. A message it sent before (its settling, its hand-over) is
      // already on the socket and wins; else the failure is reported from here.
      if (heard(0)) return open;
      ReportWithin(failure, seizure);  // its reason: the process ended while reporting
      return seizure.Release();
    }
  }
}

bool TGuardianService::ReportWithin(const TGuardianRequest& request, TProcessSeizure& seizure) {
  answered = false;
  const auto deadline = std::chrono::steady_clock::now() + GuardianActLimit;
  seizure.SetDeadline(deadline);
  TWatchdog watchdog(socket_, deadline);
  return Report(request, seizure);
}

bool TGuardianService::Report(const TGuardianRequest& request, TProcessSeizure& seizure) {
  const std::string program = RemoteProgramPath(pid_);
  if (!program.empty()) SetExecutablePath(program);  // log names and fallback folders are the program's
  std::string reason;
  if (!seizure.Seize(reason)) {
    std::fprintf(stderr, "dzguard: process %d cannot be seized: %s\n", static_cast<int>(pid_), reason.c_str());
    return false;
  }
  TGuardianReport report;
  try {
    const std::vector<TRemoteMapping> maps = ReadRemoteMaps(pid_);
    TRemoteModules modules(maps, program);
    const auto options = ProgramOptions(pid_, modules, program);
    report = BuildGuardianReport(pid_, request, seizure, modules, maps, *options);
    StoreGuardianReport(*options, report);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dzguard: the report of process %d could not be stored: %s\n", static_cast<int>(pid_),
                 e.what());
    if (!report.Texts.FullReportText.empty())
      std::fprintf(stderr, "The report follows.\n%s\n", report.Texts.FullReportText.c_str());
    return false;
  }
}

void TGuardianService::Answer(TGuardianMessage message, bool done) {
  if (message == TGuardianMessage::Report) WriteAnswer(socket_, done);
  else SendAnswer(socket_, message, done);
}

}  // namespace dz
