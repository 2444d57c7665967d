#include "capture/intercept/RuntimeHooks.h"

#include <ucontext.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "capture/engine/Engine.h"
#include "capture/hooking/Hooking.h"
#include "capture/intercept/FatalSignalHandler.h"
#include "capture/intercept/InterceptState.h"
#include "capture/intercept/ThreadHooks.h"
#include "capture/modules/AddressResolver.h"
#include "capture/stack/FrameWalker.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

namespace dz {

using namespace detail;

namespace {
// --- The stack snapshot of the last raise ---------------------------------------------
std::mutex snapshotLock;
std::uint8_t* snapshot = nullptr;  // StackWindow bytes
std::size_t snapshotLength = 0;
std::uintptr_t snapshotFrom = 0;  // the stack address the snapshot was copied from
std::uintptr_t snapshotThread = 0;

// The throwing thread, inside the throw hook: copies its stack from `from` up.
void TakeSnapshot(std::uintptr_t from) {
  const std::uintptr_t base = CurrentStackBase();
  std::lock_guard<std::mutex> guard(snapshotLock);
  snapshotLength = 0;
  if (!snapshot || from >= base) return;
  const std::size_t size = std::min<std::size_t>(base - from, StackWindow);
  if (ReadMemory(reinterpret_cast<const void*>(from), snapshot, size)) snapshotLength = size;  // a fault leaves it empty
  snapshotFrom = from;
  snapshotThread = CurrentThreadId();
}

// --- C++ exceptions -------------------------------------------------------------------
using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
using TCxaEndCatch = void (*)();
TCxaThrow realThrow = nullptr;
TCxaEndCatch realEndCatch = nullptr;
std::terminate_handler previousTerminate = nullptr;
thread_local bool inEndCatchHook = false;

// The throwing thread, in the throw hook: the registers as they were at the throw, for
// the report's CPU section and stack dump (the thrower's instruction and stack pointer,
// its frame pointer; the other registers as the hook sees them).
void SaveThrowContext(TThreadFailureState& state, std::uintptr_t hookFrame) {
  ucontext_t& context = state.savedContext;
  if (getcontext(&context) != 0) return;
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(state.lastRaisedAddress);
  context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(hookFrame + 2 * sizeof(void*));  // after the call returns
  context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(*reinterpret_cast<const std::uintptr_t*>(hookFrame));
  state.contextPresent = true;
}

// The throwing thread, on every throw through the hooked import: the raise record and
// the stack snapshot.
[[noreturn]] void ThrowHook(void* object, std::type_info* type, void (*destroy)(void*)) {
  TThreadFailureState& state = ThreadFailureState();
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  bool idle = false;
  if (Engine().Started && state.InRaiseHook.compare_exchange_strong(idle, true)) {
    state.lastRaisedObject = object;
    state.lastRaisedAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 5;
    state.raiseFrame = frame;
    if (!ThreadExcluded(CurrentThreadId())) {
      TakeSnapshot(frame);
      SaveThrowContext(state, frame);
    }
    state.InRaiseHook = false;
  }
  realThrow(object, type, destroy);
  __builtin_unreachable();
}

// The catching thread, when a handler of the program finished with an exception:
// reported once, as handled, when the options ask for caught failures.
void EndCatchHook() {
  TVaviroModuleOptions* options = Engine().Started && !inEndCatchHook ? OwnOptions() : nullptr;
  if (options && options->HandlingOptions().Contains(THandlingOption::CatchHandledFailures) && Engine().CaptureOn &&
      !ThreadExcluded(CurrentThreadId())) {
    inEndCatchHook = true;
    TThreadFailureState& state = ThreadFailureState();
    if (std::exception_ptr current = std::current_exception()) {
      TProcessRequest r;
      r.object = TFailureObject::From(current);
      r.address = state.lastRaisedAddress;
      if (r.object.className != state.lastProcessedClass || r.address != state.lastProcessedAddress) {
        auto stack = ThrowSnapshotStack(r.address);
        r.givenStack = stack.get();
        r.handled = true;
        r.route = TDisplayRoute::LocalOnly;
        r.module = ModuleOfAddress(reinterpret_cast<const void*>(r.address));
        ProcessFailure(r);
        state.lastProcessedClass = r.object.className.substr(0, 64);
        state.lastProcessedAddress = r.address;
      }
    }
    inEndCatchHook = false;
  }
  realEndCatch();
}

// The failing thread, in std::terminate: an exception nothing catches is reported with
// the stack of its throw, which is still below this frame; then the program ends as
// the run time would end it.
void TerminateHook() {
  if (Engine().Started && !ReportedBeforeAbort().exchange(true)) {
    TProcessRequest r;
    std::exception_ptr current = std::current_exception();
    r.object = current ? TFailureObject::From(current)
                       : TFailureObject::Named("EAbnormalTermination", "terminate called without an active exception");
    TThreadFailureState& state = ThreadFailureState();
    r.address = state.lastRaisedAddress;
    r.module = ModuleOfAddress(reinterpret_cast<const void*>(r.address));
    r.kind = CurrentThreadId() == Engine().MainThreadId ? TFailureKind::Ordinary : TFailureKind::ThreadEnd;
    r.processEnds = true;
    r.stackFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    try {
      ProcessFailure(r);
    } catch (...) {
    }
  }
  if (previousTerminate && previousTerminate != TerminateHook) previousTerminate();
  std::abort();
}

// --- Libraries loaded later -----------------------------------------------------------
// The file names of every loaded object, for the import hooks.
std::vector<std::string> LoadedFileNames() {
  std::vector<std::string> names;
  for (const TLoadedModule& m : LoadedModules())
    if (m.path.find('/') != std::string::npos) names.push_back(m.path);
  return names;
}

using TDlopen = void* (*)(const char*, int);
TDlopen realDlopen = nullptr;
std::mutex hookedLock;
std::vector<std::string>& Hooked() {
  static std::vector<std::string>& hooked = *new std::vector<std::string>;
  return hooked;
}

// The run-time imports of the given modules go through the hooks.
void HookModules(const std::vector<std::string>& modules) {
  if (modules.empty()) return;
  HookImport(modules, "libstdc++.so.6", "__cxa_throw", reinterpret_cast<void*>(ThrowHook), true, false);
  HookImport(modules, "libstdc++.so.6", "__cxa_end_catch", reinterpret_cast<void*>(EndCatchHook), true, false);
  HookImport(modules, "libc.so.6", "pthread_create", reinterpret_cast<void*>(PthreadCreateHook), true, false);
}

// The loading thread, in dlopen: a library loaded later gets the same hooks as those
// loaded at start.
void* DlopenHook(const char* file, int flags) {
  void* handle = realDlopen(file, flags);
  if (handle && Engine().Started && HooksInstalled()) {
    std::vector<std::string> fresh;
    {
      std::lock_guard<std::mutex> guard(hookedLock);
      for (const std::string& path : LoadedFileNames())
        if (std::find(Hooked().begin(), Hooked().end(), path) == Hooked().end()) {
          fresh.push_back(path);
          Hooked().push_back(path);
        }
    }
    try {
      HookModules(fresh);
    } catch (...) {
      InternalError("DZHook.Load");
    }
  }
  return handle;
}
}  // namespace

// The catching thread: the entries of the snapshot, when it belongs to this thread.
// The throw's registers (saved by the throw hook) walk it frame by frame as the stack
// was at the throw; without them it is scanned.
std::unique_ptr<TVaviroStackList> ThrowSnapshotStack(std::uintptr_t failureAddress) {
  auto list = std::make_unique<TVaviroStackList>();
  std::vector<std::uint8_t> copy;
  std::uintptr_t from = 0;
  {
    std::lock_guard<std::mutex> guard(snapshotLock);
    if (snapshotThread != CurrentThreadId() || snapshotLength == 0) return nullptr;
    copy.assign(snapshot, snapshot + snapshotLength);
    from = snapshotFrom;
  }
  TLiveMemory live;
  TModulesResolver resolver;
  const TThreadFailureState& state = ThreadFailureState();
  const ucontext_t& context = state.savedContext;
  if (state.contextPresent && static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]) == failureAddress) {
    const TCopiedRangeMemory memory(from, copy.data(), copy.size(), live);
    const TLoadedUnwindTables tables;
    const TFrameWalkRequest walk{RegistersOf(context), failureAddress, from + copy.size(),
                                 static_cast<std::uint32_t>(CurrentThreadId())};
    WalkFrames(*list, walk, memory, tables, resolver);
    return list;
  }
  TWalkRequest walk{failureAddress, reinterpret_cast<std::uintptr_t>(copy.data()),
                    reinterpret_cast<std::uintptr_t>(copy.data()) + copy.size(),
                    static_cast<std::uint32_t>(CurrentThreadId()), true, TCodeMode::Bits64};
  WalkStack(*list, walk, live, resolver);
  return list;
}

void InstallRuntimeHooks() {
  const std::vector<std::string> modules = LoadedFileNames();
  {
    std::lock_guard<std::mutex> guard(hookedLock);
    Hooked() = modules;
  }
  void* real = nullptr;
  HookImport(modules, "libstdc++.so.6", "__cxa_throw", reinterpret_cast<void*>(ThrowHook), true, false, &real);
  realThrow = reinterpret_cast<TCxaThrow>(real);
  HookImport(modules, "libstdc++.so.6", "__cxa_end_catch", reinterpret_cast<void*>(EndCatchHook), true, false, &real);
  realEndCatch = reinterpret_cast<TCxaEndCatch>(real);
  HookImport(modules, "libc.so.6", "pthread_create", reinterpret_cast<void*>(PthreadCreateHook), true, false, &real);
  SetRealPthreadCreate(real);
  HookImport(modules, "libc.so.6", "dlopen", reinterpret_cast<void*>(DlopenHook), true, false, &real);
  realDlopen = reinterpret_cast<TDlopen>(real);
  previousTerminate = std::set_terminate(TerminateHook);
}

void RemoveRuntimeHooks() { std::set_terminate(previousTerminate); }

void AllocateRaiseSnapshot() { snapshot = static_cast<std::uint8_t*>(std::malloc(StackWindow)); }

void FreeRaiseSnapshot() {
  std::lock_guard<std::mutex> guard(snapshotLock);
  std::free(snapshot);
  snapshot = nullptr;
}

}  // namespace dz
