#include "capture/intercept/FreezeWatch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/modules/AddressResolver.h"
#include "capture/intercept/Interception.h"
#include "capture/intercept/SignalFailures.h"
#include "capture/stack/ThreadSnapshot.h"

namespace dz {

namespace {
std::mutex probeLock;
std::function<void()> postNoOp;
std::function<bool()> ranSincePost;
std::thread& watch = *new std::thread;  // never destroyed: it is stopped after static objects are gone
std::atomic<bool> stopping{false};
std::atomic<bool> running{false};

void Sleep50() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

int FreezeMilliseconds() {
  TVaviroModuleInfo* entry = ModulesList().ModuleEntry(CrashReporterModuleHandle());
  const int seconds = entry && entry->ModuleOptions ? entry->ModuleOptions->FreezeSeconds() : 60;
  return (seconds > 0 ? seconds : 60) * 1000;
}

std::string FreezeText() {
  TVaviroModuleInfo* entry = ModulesList().ModuleEntry(CrashReporterModuleHandle());
  return entry && entry->ModuleOptions ? entry->ModuleOptions->GetText(156) : "The application seems to be frozen.";
}

// Stops the main thread just long enough to copy its registers and stack, then
// reports where it stood. (Keeping it stopped for the whole report could block the
// report on a lock the main thread holds, such as the allocator's.)
// Freeze-watch thread; the main thread runs on (it is stopped only while copied).
void ReportFreeze() {
  TEngineState& e = Engine();
  const auto main = static_cast<pid_t>(e.MainThreadId);
  const TThreadEntry* entry = ThreadsList().FindById(e.MainThreadId);
  const std::uintptr_t base = entry ? entry->StackBase : 0;
  ThreadFailureState().InThreadControl = true;
  const TThreadSnapshot snapshot = SnapshotThread(main, base);
  ThreadFailureState().InThreadControl = false;
  const std::uintptr_t pc = snapshot.registers ? snapshot.Pc() : 0;
  if (!pc || snapshot.stack.empty()) return;
  TVaviroStackList stack;
  TModulesResolver resolver;
  WalkSnapshot(stack, snapshot, static_cast<std::uint32_t>(e.MainThreadId), pc, resolver);
  ucontext_t context = snapshot.context;
  TProcessRequest r;
  r.object = TFailureObject::From(std::make_exception_ptr(EFrozenApplication(FreezeText())));
  r.address = pc;
  r.module = ModuleOfAddress(reinterpret_cast<const void*>(pc));
  r.route = TDisplayRoute::LocalOnly;
  r.context = &context;
  r.givenStack = &stack;
  r.fromFreezeWatch = true;
  try {
    ProcessFailure(r);
  } catch (...) {
  }
}

void Loop() {
  MarkReporterThread();
  int silence = 0;
  while (!stopping) {
    std::function<void()> post;
    std::function<bool()> ran;
    {
      std::lock_guard<std::mutex> guard(probeLock);
      post = postNoOp;
      ran = ranSincePost;
    }
    if (!post || !ran) {  // no main loop yet
      Sleep50();
      continue;
    }
    post();
    Sleep50();
    if (ran()) {
      silence = 0;
      for (int i = 0; i < 6 && !stopping; ++i) Sleep50();
      continue;
    }
    silence += 50;
    if (silence >= FreezeMilliseconds()) {
      ReportFreeze();
      silence = 0;
    }
  }
}
}  // namespace

void SetMainLoopProbe(std::function<void()> post, std::function<bool()> ran) {
  std::lock_guard<std::mutex> guard(probeLock);
  postNoOp = std::move(post);
  ranSincePost = std::move(ran);
}

void StartFreezeWatch() {
  if (running) return;
  stopping = false;
  running = true;
  watch = std::thread(Loop);
}

void StopFreezeWatch() {
  if (!running) return;
  stopping = true;
  if (watch.joinable()) watch.join();
  running = false;
}

bool FreezeWatchRunning() { return running; }

}  // namespace dz
