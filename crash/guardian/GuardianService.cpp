#include "guardian/GuardianService.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "capture/modules/ModuleDataLoader.h"
#include "guardian/GuardianStore.h"
#include "guardian/RemoteFacts.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// Only one answer goes out per request: the work's own, or the watchdog's when the
// limit passes first.
std::atomic<bool> answered{false};

void WriteAnswer(int socket, bool reported) {
  if (answered.exchange(true)) return;
  TGuardianAnswer answer;
  answer.reported = reported ? 1 : 0;
  while (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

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

int TGuardianService::Run() {
  SetDebugNameCodec(DebugNameCodec());  // the program's debug names are read as its reporter reads them
  alignas(TGuardianRequest) unsigned char buffer[sizeof(TGuardianRequest) + 1];
  for (;;) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // MSG_TRUNC: the record's real length, so a longer record is not taken for a request.
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_TRUNC);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? 0 : 1;
    }
    if (!IsGuardianRequest(buffer, static_cast<std::size_t>(n))) continue;
    TGuardianRequest request;
    std::memcpy(&request, buffer, sizeof request);
    answered = false;
    const auto deadline = std::chrono::steady_clock::now() + GuardianActLimit;
    bool reported = false;
    {
      TWatchdog watchdog(socket_, deadline);
      reported = Report(request, deadline);
    }
    Answer(reported);
  }
}

bool TGuardianService::Report(const TGuardianRequest& request, std::chrono::steady_clock::time_point deadline) {
  const std::string program = RemoteProgramPath(pid_);
  if (!program.empty()) SetExecutablePath(program);  // log names and fallback folders are the program's
  TProcessSeizure seizure(pid_, deadline);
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

void TGuardianService::Answer(bool reported) { WriteAnswer(socket_, reported); }

}  // namespace dz
