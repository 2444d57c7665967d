#include "guardian/GuardianMinidump.h"

#include <sys/user.h>

#include <cstdio>

#include "guardian/RemoteMemory.h"
#include "output/LiveMinidump.h"

namespace dz {

namespace {
// A stopped task with the registers `regs`, and its floating-point registers as they stand.
TDumpThread DumpThreadOf(const TProcessSeizure& seizure, pid_t tid, const user_regs_struct& regs) {
  user_fpregs_struct fp{};
  TDumpThread thread;
  thread.Tid = static_cast<std::uint32_t>(tid);
  thread.Registers = DumpRegistersOf(regs, seizure.FloatingPoint(tid, fp) ? &fp : nullptr);
  return thread;
}

// The failing thread's registers as its fault left them (the request's context); the
// context's floating-point pointer points into the other process, so that state is the
// task's own as it stands now.
TDumpThread FailingThreadOf(const TProcessSeizure& seizure, const TGuardianRequest& request) {
  user_fpregs_struct fp{};
  TDumpThread thread;
  thread.Tid = static_cast<std::uint32_t>(request.thread);
  thread.Registers = DumpRegistersOf(request.context, seizure.FloatingPoint(request.thread, fp) ? &fp : nullptr);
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
  content.Threads.push_back(FailingThreadOf(seizure, request));
  for (pid_t tid : seizure.Threads()) {
    user_regs_struct regs{};
    if (tid != request.thread && seizure.Registers(tid, regs)) content.Threads.push_back(DumpThreadOf(seizure, tid, regs));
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
