#include "capture/intercept/SignalWorker.h"

#include <thread>

#include "capture/engine/Engine.h"
#include "capture/intercept/FatalSignalHandler.h"
#include "capture/intercept/SignalFailures.h"
#include "capture/stack/StackWalker.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

namespace dz {

using namespace detail;

namespace {
// Reporter thread, while the failing thread is stopped in its handler: the end of the
// stack holding `sp`, from its thread's entry, else its mapping.
std::uintptr_t StackBaseOf(pid_t tid, std::uintptr_t sp) {
  if (const TThreadEntry* e = ThreadsList().FindById(static_cast<std::uintptr_t>(tid)); e && e->StackBase > sp)
    return e->StackBase;
  const std::uintptr_t end = MappingEnd(sp);
  return end ? end : sp + StackWindow;
}

// Reporter thread: waits for a handed-over signal and reports it; the failing thread
// is stopped in its handler meanwhile and is let go (to die) afterwards.
void Work() {
  TSignalSlot& slot = SignalSlot();
  while (SignalWorkerRunning()) {
    if (sem_wait(&slot.posted) != 0) continue;
    if (!SignalWorkerRunning()) break;
    const ucontext_t& context = slot.context;
    const auto pc = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    const auto sp = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    TProcessRequest r;
    r.object = FailureFromSignal(slot.info, &context, slot.overflow);
    r.address = pc;
    r.module = ModuleOfAddress(reinterpret_cast<const void*>(pc));
    r.systemRecord = &slot.info;
    r.context = &context;
    r.stackFrame = sp;
    r.stackTop = StackBaseOf(slot.tid, sp);
    r.onBehalfOf = static_cast<std::uintptr_t>(slot.tid);
    r.stackOverflow = slot.overflow;
    r.inSignalHandler = true;
    r.kind = static_cast<std::uintptr_t>(slot.tid) == Engine().MainThreadId ? TFailureKind::Ordinary : TFailureKind::ThreadEnd;
    try {
      ProcessFailure(r);
    } catch (...) {
      InternalError("Signal");
    }
    sem_post(&slot.done);
  }
}
}  // namespace

void StartSignalWorker() {
  sem_init(&SignalSlot().posted, 0, 0);
  sem_init(&SignalSlot().done, 0, 0);
  SignalWorkerRunning() = true;
  std::thread(Work).detach();
}

void StopSignalWorker() {
  SignalWorkerRunning() = false;
  sem_post(&SignalSlot().posted);
}

}  // namespace dz
