#include "capture/engine/Marshalling.h"

#include <atomic>
#include <mutex>

#include "capture/stack/ThreadsList.h"

namespace dz {

namespace {
std::atomic<std::uintptr_t> failingThread{0};
std::atomic<bool> suppressed{false};
std::mutex slotLock;
const std::function<void()>* posted = nullptr;  // the one slot
std::atomic<bool> ran{false};
TWakeSignal handOff;
constexpr int WaitRoundMs = 10;  // a safety net: every change wakes the other side at once

void RunSwallowing(const std::function<void()>& procedure) {
  try {
    procedure();
  } catch (...) {
    // an event handler's failure is not the program's failure
  }
}
}  // namespace

void SetFailingThread(std::uintptr_t threadId) { failingThread = threadId; }
std::uintptr_t FailingThread() { return failingThread; }
void SetEventsSuppressed(bool value) { suppressed = value; }

void RunOnFailingThread(const std::function<void()>& procedure) {
  if (suppressed) return;
  const std::uintptr_t target = failingThread;
  if (target == 0 || target == CurrentThreadId()) {
    RunSwallowing(procedure);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(slotLock);
    ran = false;
    posted = &procedure;
  }
  handOff.Notify();
  for (;;) {
    const std::uint32_t seen = handOff.Seen();
    if (ran) break;
    handOff.WaitPast(seen, WaitRoundMs);
  }
}

void RunPostedProcedure() {
  const std::function<void()>* procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(slotLock);
    procedure = posted;
  }
  if (!procedure) return;
  RunSwallowing(*procedure);
  {
    std::lock_guard<std::mutex> guard(slotLock);
    posted = nullptr;  // emptied after the run, also when it raised
  }
  ran = true;
  handOff.Notify();
}

TWakeSignal& HandOffSignal() { return handOff; }

}  // namespace dz
