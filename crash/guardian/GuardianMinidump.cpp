#include "guardian/GuardianMinidump.h"

#include <sys/ptrace.h>
#include <sys/user.h>

#include <cstdio>
#include <cstring>

#include "guardian/RemoteMemory.h"
#include "output/LiveMinidump.h"

namespace dz {

namespace {
// A stopped task's floating-point registers; false when they cannot be read.
bool FloatingPointOf(pid_t tid, user_fpregs_struct& fp) {
  return ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
}

TDumpThread DumpThreadOf(pid_t tid, const user_regs_struct& regs) {
  user_fpregs_struct fp{};
  TDumpThread thread;
  thread.Tid = static_cast<std::uint32_t>(tid);
  thread.Registers = DumpRegistersOf(regs, FloatingPointOf(tid, fp) ? &fp : nullptr);
  return thread;
}

// The failing thread's registers as its fault left them (the request's context); the
// context's floating-point pointer points into the other process, so that state is the
// task's own as it stands now.
TDumpThread FailingThreadOf(const TGuardianRequest& request) {
  ucontext_t context = request.context;
  context.uc_mcontext.fpregs = nullptr;
  TDumpThread thread;
  thread.Tid = static_cast<std::uint32_t>(request.thread);
  thread.Registers = DumpRegistersOf(context);
  user_fpregs_struct fp{};
  if (FloatingPointOf(request.thread, fp)) {
    static_assert(sizeof fp == sizeof thread.Registers.Fxsave);
    std::memcpy(thread.Registers.Fxsave, &fp, sizeof fp);
    thread.Registers.HasFloatingPoint = true;
  }
  return thread;
}
}  // namespace

std::string WriteGuardianMinidump(pid_t pid, const TGuardianRequest& request, const TProcessSeizure& seizure,
                                  const TVaviroModuleOptions& o, const std::string& programPath,
                                  const std::string& exceptionId) {
  if (o.MinidumpKind() == TMinidumpKind::None || exceptionId.empty()) return {};
  const TRemoteMemory memory(pid);
  TMinidumpContent content;
  content.Pid = pid;
  content.Kind = o.MinidumpKind();
  content.FullSizeCap = static_cast<std::uint64_t>(o.MinidumpFullBytes());
  content.Memory = &memory;
  ReadProcessTexts(pid, content);
  content.Exception.Tid = static_cast<std::uint32_t>(request.thread);
  content.Exception.Signal = static_cast<std::uint32_t>(request.signal > 0 ? request.signal : request.info.si_signo);
  content.Exception.Code = static_cast<std::uint32_t>(request.info.si_code);
  content.Exception.Address = FaultAddressOf(request.info, request.context);
  content.Threads.push_back(FailingThreadOf(request));
  for (pid_t tid : seizure.Threads()) {
    user_regs_struct regs{};
    if (tid != request.thread && seizure.Registers(tid, regs)) content.Threads.push_back(DumpThreadOf(tid, regs));
  }
  const std::string path = MinidumpPathOf(o, programPath, exceptionId);
  std::string error;
  if (!WriteMinidumpFile(content, path, error)) {
    std::fprintf(stderr, "dzguard: the minidump of process %d could not be written: %s\n", static_cast<int>(pid),
                 error.c_str());
    return {};
  }
  return path;
}

}  // namespace dz
