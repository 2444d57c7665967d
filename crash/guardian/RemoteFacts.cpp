/*
 * Reads another process's executable link, start time and command line from /proc, each empty or 0
 * when the file cannot be read, and rebuilds the failure object from the signal data of a guardian
 * request.
 */
#include "guardian/RemoteFacts.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "capture/intercept/SignalFailures.h"
#include "platform/Modules.h"

namespace dz {

namespace {
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Hex(std::uintptr_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%016lX", static_cast<unsigned long>(v));
  return b;
}

long BootTime() {
  std::ifstream stat("/proc/stat");
  for (std::string word; stat >> word;)
    if (word == "btime" && stat >> word) return std::atol(word.c_str());
  return 0;
}
}  // namespace

std::string RemoteProgramPath(pid_t pid) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not end the name with a zero byte; the returned length does, and 0 or -1 gives
  // an empty name.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::time_t RemoteStartTime(pid_t pid) {
  const std::string stat = ProcFile(pid, "stat");
  // The last ')' ends the process name, which may itself hold spaces or ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state is field 3, the start time (in clock ticks since boot) field 22.
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long boot = BootTime();
    if (ticks <= 0 || boot <= 0) return 0;
    // Example: a btime of 1000 with 100 ticks per second and a start of 123456 ticks gives 1000 +
    // 1234; the fraction of a second is dropped.
    return static_cast<std::time_t>(boot + std::atoll(field.c_str()) / ticks);
  }
  return 0;
}

// Each argument in cmdline ends in a zero byte; scanning from the first zero skips the program, so
// "prog\0-v\0x\0" gives "-v x".
std::string RemoteParameters(pid_t pid) {
  const std::string all = ProcFile(pid, "cmdline");
  std::string params;
  std::size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    if (!params.empty()) params += ' ';
    params += all.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
  }
  return params;
}

TFailureObject RemoteFailure(const TGuardianRequest& request, TRemoteModules& modules) {
  siginfo_t info = request.info;
  // The request carries the signal number apart from its siginfo, and that number is the one used.
  info.si_signo = request.signal;
  TFailureObject failure = FailureFromSignal(info, &request.context, false);
  if (request.signal != SIGSEGV) return failure;
  // The module of the faulting code is one of the program's, not of this process.
  const auto pc = static_cast<std::uintptr_t>(request.context.uc_mcontext.gregs[REG_RIP]);
  // Bit 1 of the x86 page-fault error code is set for a write: an error code of 6 reads as a
  // write.
  const bool write = request.context.uc_mcontext.gregs[REG_ERR] & 2;
  const TVaviroModuleInfo* module = modules.ModuleOf(pc);
  std::string where = "Access violation at address " + Hex(pc);
  if (module) where += " in module '" + FilePart(module->FileName) + "'";
  failure.message = where + ". " + (write ? "Write" : "Read") + " of address " +
                    Hex(reinterpret_cast<std::uintptr_t>(request.info.si_addr)) + ".";
  return failure;
}

}  // namespace dz
