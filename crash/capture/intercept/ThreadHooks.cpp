#include "capture/intercept/ThreadHooks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/engine/Engine.h"
#include "capture/intercept/FatalSignalHandler.h"
#include "platform/CrashArena.h"
#include "platform/Memory.h"

namespace dz {

using namespace detail;

namespace {
using TPthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
TPthreadCreate realPthreadCreate = nullptr;

struct TThreadStart {
  void* (*routine)(void*);
  void* argument;
  std::uintptr_t creator;
  std::vector<std::uint8_t> creatorStack;
  bool arena = false;  // made by a thread that allocates from the crash arena
};

// The ending thread: removes its entry however it ends.
struct TThreadExit {
  ~TThreadExit() {
    if (registered) ThreadsList().RemoveCurrent();
    RemoveAlternateStack();
  }
  bool registered = false;
};
thread_local TThreadExit threadExit;

// The new thread, before the program's routine: its entry and its signal stack.
// A thread made while a fatal failure is reported (the reporter thread of its handling)
// allocates from the crash arena from its first instruction: registering its thread-local
// destructors allocates too, and with memory used up the C library ends the process when
// that fails.
void* ThreadStartWrapper(void* raw) {
  ArenaThread = static_cast<TThreadStart*>(raw)->arena;
  std::unique_ptr<TThreadStart> start(static_cast<TThreadStart*>(raw));
  InstallAlternateStack();
  TThreadEntry* e = ThreadsList().NewEntry(false);
  e->Id = CurrentThreadId();
  e->ThreadHandle = static_cast<std::uintptr_t>(pthread_self());
  e->CreatorId = start->creator;
  e->StackBase = CurrentStackBase();
  e->NativeStart = reinterpret_cast<std::uintptr_t>(start->routine);
  e->StartParameter = reinterpret_cast<std::uintptr_t>(start->argument);
  if (!start->creatorStack.empty()) {
    e->CreatorStack = static_cast<std::uint8_t*>(std::malloc(start->creatorStack.size()));
    if (e->CreatorStack) {
      std::memcpy(e->CreatorStack, start->creatorStack.data(), start->creatorStack.size());
      e->CreatorStackSize = start->creatorStack.size();
    }
  }
  {
    std::unique_lock guard(ThreadsList().Lock());
    ThreadsList().Adopt(e);
  }
  threadExit.registered = true;  // also gives the signal stack back when the thread ends
  return start->routine(start->argument);
}
}  // namespace

int detail::PthreadCreateHook(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  if (!Engine().Started || ThreadFailureState().InThreadControl) return realPthreadCreate(thread, attributes, routine, argument);
  auto* start = new TThreadStart{routine, argument, CurrentThreadId(), {}, ArenaThread};
  // The creator's stack as it is now, for the report's calling-thread section.
  const auto from = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t base = CurrentStackBase();
  if (base > from) {
    start->creatorStack.resize(std::min<std::size_t>(base - from, StackWindow));
    if (!ReadMemory(reinterpret_cast<const void*>(from), start->creatorStack.data(), start->creatorStack.size()))
      start->creatorStack.clear();
  }
  const int rc = realPthreadCreate(thread, attributes, ThreadStartWrapper, start);
  if (rc != 0) delete start;
  return rc;
}

void detail::SetRealPthreadCreate(void* real) { realPthreadCreate = reinterpret_cast<TPthreadCreate>(real); }

}  // namespace dz
