#include "capture/intercept/RuntimeHooks.h"

#include <dlfcn.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The throwing thread, inside the throw hook: copies its stack from `from` up. On its
// own stack everything from `from` to the base is mapped and a plain copy does; any
// other stack (a signal stack, a coroutine's) is read with the fault-safe reader.
void TakeSnapshot(std::uintptr_t from, std::uintptr_t thread) {
  const std::uintptr_t base = CurrentStackBase();
  const bool ownStack = from >= CurrentStackLimit() && from < base;
  std::lock_guard<std::mutex> guard(snapshotLock);
  snapshotLength = 0;
  if (!snapshot || from >= base) return;
  const std::size_t size = std::min<std::size_t>(base - from, StackWindow);
  if (ownStack)
    std::memcpy(snapshot, reinterpret_cast<const void*>(from), size);
  else if (!ReadMemory(reinterpret_cast<const void*>(from), snapshot, size))
    return;  // a fault leaves it empty
  snapshotLength = size;
  snapshotFrom = from;
  snapshotThread = thread;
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
// its frame pointer; the other general registers and the floating-point control words as
// the hook sees them). Taken by hand, not with getcontext: that also asks the kernel for
// the signal mask, a system call on every throw of the program.
void SaveThrowContext(TThreadFailureState& state, std::uintptr_t hookFrame) {
  ucontext_t& context = state.savedContext;
  greg_t* r = context.uc_mcontext.gregs;
  asm volatile(
      "movq %%rbx, %c[rbx](%0)\n\t"
      "movq %%r12, %c[r12](%0)\n\t"
      "movq %%r13, %c[r13](%0)\n\t"
      "movq %%r14, %c[r14](%0)\n\t"
      "movq %%r15, %c[r15](%0)\n\t"
      "movq %%rdi, %c[rdi](%0)\n\t"
      "movq %%rsi, %c[rsi](%0)\n\t"
      "movq %%rdx, %c[rdx](%0)\n\t"
      "movq %%rcx, %c[rcx](%0)\n\t"
      "movq %%r8, %c[r8](%0)\n\t"
      "movq %%r9, %c[r9](%0)"
      :
      : "r"(r), [rbx] "i"(REG_RBX * sizeof(greg_t)), [r12] "i"(REG_R12 * sizeof(greg_t)),
        [r13] "i"(REG_R13 * sizeof(greg_t)), [r14] "i"(REG_R14 * sizeof(greg_t)), [r15] "i"(REG_R15 * sizeof(greg_t)),
        [rdi] "i"(REG_RDI * sizeof(greg_t)), [rsi] "i"(REG_RSI * sizeof(greg_t)), [rdx] "i"(REG_RDX * sizeof(greg_t)),
        [rcx] "i"(REG_RCX * sizeof(greg_t)), [r8] "i"(REG_R8 * sizeof(greg_t)), [r9] "i"(REG_R9 * sizeof(greg_t))
      : "memory");
  r[REG_RAX] = r[REG_R10] = r[REG_R11] = 0;  // scratch registers the call itself may have used
  r[REG_EFL] = 0;
  context.uc_mcontext.fpregs = &context.__fpregs_mem;
  asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(context.__fpregs_mem));
  asm volatile("stmxcsr %0" : "=m"(context.__fpregs_mem.mxcsr));
  r[REG_RIP] = static_cast<greg_t>(state.lastRaisedAddress);
  r[REG_RSP] = static_cast<greg_t>(hookFrame + 2 * sizeof(void*));  // after the call returns
  r[REG_RBP] = static_cast<greg_t>(*reinterpret_cast<const std::uintptr_t*>(hookFrame));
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
    // The call to the throw (call rel32 through the import slot's stub), not its return.
    state.lastRaisedAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - CallRel32Length;
    state.raiseFrame = frame;
    const std::uintptr_t thread = CurrentThreadId();
    if (!ThreadExcluded(thread)) {
      TakeSnapshot(frame, thread);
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
        AddThrowSnapshot(r);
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
    AddThrowSnapshot(r);
    try {
      ProcessFailure(r);
    } catch (...) {
    }
  }
  if (previousTerminate && previousTerminate != TerminateHook) previousTerminate();
  std::abort();
}

// --- Libraries loaded later -----------------------------------------------------------
// A loaded object the hooks went into: its file and where it is loaded (a library closed
// and loaded again elsewhere is a new one).
struct THookedModule {
  TModuleHandle handle = 0;
  std::string path;
  bool operator==(const THookedModule&) const = default;
};

// Every loaded object with a file, for the import hooks.
std::vector<THookedModule> LoadedWithFiles() {
  std::vector<THookedModule> loaded;
  for (const TLoadedModule& m : LoadedModules())
    if (m.path.find('/') != std::string::npos) loaded.push_back({m.handle, m.path});
  return loaded;
}

std::vector<std::string> PathsOf(const std::vector<THookedModule>& modules) {
  std::vector<std::string> paths;
  for (const THookedModule& m : modules) paths.push_back(m.path);
  return paths;
}

using TDlopen = void* (*)(const char*, int);
TDlopen realDlopen = nullptr;
std::mutex hookedLock;
std::vector<THookedModule>& Hooked() {
  static std::vector<THookedModule>& hooked = *new std::vector<THookedModule>;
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
// loaded at start. Every object not hooked yet is, not only those this call loaded: each
// is held open (a reference taken with RTLD_NOLOAD) while its slots are written, since
// another thread may close it meanwhile, and a write into its unmapped pages would fault.
// The loader's lock is never taken under hookedLock: a library's constructor may call
// dlopen while its own loading holds the loader's lock.
void* DlopenHook(const char* file, int flags) {
  void* handle = realDlopen(file, flags);
  if (!handle || !Engine().Started || !HooksInstalled()) return handle;
  const std::vector<THookedModule> loaded = LoadedWithFiles();
  std::vector<THookedModule> candidates;
  {
    std::lock_guard<std::mutex> guard(hookedLock);
    // Objects closed since are forgotten: loaded again, even at the same place, they are
    // hooked again.
    std::erase_if(Hooked(), [&](const THookedModule& m) { return std::find(loaded.begin(), loaded.end(), m) == loaded.end(); });
    for (const THookedModule& m : loaded)
      if (std::find(Hooked().begin(), Hooked().end(), m) == Hooked().end()) candidates.push_back(m);
  }
  std::vector<std::pair<THookedModule, void*>> held;
  for (const THookedModule& m : candidates)
    if (void* reference = realDlopen(m.path.c_str(), RTLD_NOW | RTLD_NOLOAD)) held.emplace_back(m, reference);
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> guard(hookedLock);
    for (const auto& [m, reference] : held)
      if (std::find(Hooked().begin(), Hooked().end(), m) == Hooked().end()) {  // not hooked by another thread meanwhile
        Hooked().push_back(m);
        fresh.push_back(m.path);
      }
  }
  try {
    HookModules(fresh);
  } catch (...) {
    InternalError("DZHook.Load");
  }
  for (const auto& [m, reference] : held) dlclose(reference);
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

void AddThrowSnapshot(TProcessRequest& request) {
  const TThreadFailureState& state = ThreadFailureState();
  if (!state.contextPresent ||
      static_cast<std::uintptr_t>(state.savedContext.uc_mcontext.gregs[REG_RIP]) != request.address)
    return;
  std::lock_guard<std::mutex> guard(snapshotLock);
  if (snapshotThread != CurrentThreadId() || snapshotLength == 0) return;
  request.raiseStack.assign(snapshot, snapshot + snapshotLength);
  request.raiseStackFrom = snapshotFrom;
}

void InstallRuntimeHooks() {
  const std::vector<THookedModule> loaded = LoadedWithFiles();
  const std::vector<std::string> modules = PathsOf(loaded);
  {
    std::lock_guard<std::mutex> guard(hookedLock);
    Hooked() = loaded;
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
