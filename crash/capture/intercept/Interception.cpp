#include "capture/intercept/Interception.h"

#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "capture/modules/AddressResolver.h"
#include "capture/options/CrashReporterHost.h"
#include "platform/ElfSymbols.h"
#include "capture/intercept/FreezeWatch.h"
#include "capture/hooking/Hooking.h"
#include "platform/Memory.h"
#include "capture/intercept/SignalFailures.h"
#include "platform/ThreadControl.h"

namespace {
constexpr std::size_t SnapshotSize = 102400;
constexpr std::size_t AltStackSize = 256 * 1024;
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

std::atomic<bool> hooksInstalled{false};
std::atomic<bool> reportedBeforeAbort{false};  // the terminate handler reported; its abort is not a new failure
bool internalErrorReporter = false;

// --- The stack snapshot of the last raise ---------------------------------------------
std::mutex snapshotLock;
std::uint8_t* snapshot = nullptr;  // SnapshotSize bytes
std::size_t snapshotLength = 0;
std::uintptr_t snapshotThread = 0;

void TakeSnapshot(std::uintptr_t from) {
  const std::uintptr_t base = CurrentStackBase();
  std::lock_guard<std::mutex> guard(snapshotLock);
  snapshotLength = 0;
  if (!snapshot || from >= base) return;
  const std::size_t size = std::min<std::size_t>(base - from, SnapshotSize);
  if (ReadMemory(reinterpret_cast<const void*>(from), snapshot, size)) snapshotLength = size;  // a fault leaves it empty
  snapshotThread = CurrentThreadId();
}

// The entries of the snapshot, when it belongs to this thread.
std::unique_ptr<TVaviroStackList> SnapshotStack(std::uintptr_t failureAddress) {
  auto list = std::make_unique<TVaviroStackList>();
  std::vector<std::uint8_t> copy;
  {
    std::lock_guard<std::mutex> guard(snapshotLock);
    if (snapshotThread != CurrentThreadId() || snapshotLength == 0) return nullptr;
    copy.assign(snapshot, snapshot + snapshotLength);
  }
  TWalkRequest walk{failureAddress, reinterpret_cast<std::uintptr_t>(copy.data()),
                    reinterpret_cast<std::uintptr_t>(copy.data()) + copy.size(),
                    static_cast<std::uint32_t>(CurrentThreadId()), true, TCodeMode::Bits64};
  TLiveMemory memory;
  TModulesResolver resolver;
  WalkStack(*list, walk, memory, resolver);
  return list;
}

bool ThreadExcluded(std::uintptr_t id) {
  TEngineState& e = Engine();
  std::lock_guard<std::mutex> guard(e.ExcludedLock);
  return std::find(e.ExcludedThreads.begin(), e.ExcludedThreads.end(), id) != e.ExcludedThreads.end();
}

TVaviroModuleOptions* OwnOptions() {
  TVaviroModuleInfo* entry = ModulesList().ModuleEntry(CrashReporterModuleHandle());
  return entry ? entry->ModuleOptions.get() : nullptr;
}

// --- Fatal signals ----------------------------------------------------------------------
// One failing thread at a time hands its signal to the signal worker through this slot.
struct TSignalSlot {
  std::atomic<pid_t> owner{0};
  siginfo_t info;
  ucontext_t context;
  pid_t tid;
  bool overflow;
  sem_t posted;
  sem_t done;
};
TSignalSlot signalSlot;
std::atomic<bool> signalWorkerRunning{false};
struct sigaction previousActions[32];

// Runs inside the signal handler: puts the signal's default action back and sends the
// signal again, so the process ends the way a user expects (exit status, core file).
void DefaultActionAgain(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

// Runs inside the signal handler (on the alternate stack): only async-signal-safe calls,
// no locks, no allocation. The report itself is made by the signal worker while this
// thread waits.
void OnFatalSignal(int sig, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  if (!Engine().Started || !Engine().CaptureOn || !signalWorkerRunning || reportedBeforeAbort) {
    DefaultActionAgain(sig);
    return;
  }
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (signalSlot.owner.load() == self) {  // failed again while being reported
    DefaultActionAgain(sig);
    return;
  }
  pid_t free = 0;
  while (!signalSlot.owner.compare_exchange_weak(free, self)) {
    free = 0;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  auto* context = static_cast<ucontext_t*>(raw);
  std::memcpy(&signalSlot.info, info, sizeof *info);
  std::memcpy(&signalSlot.context, context, sizeof *context);
  signalSlot.tid = self;
  // A fault close below the stack pointer is the stack running into its guard page.
  const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  signalSlot.overflow = sig == SIGSEGV && fault < sp + 4096 && fault + 65536 > sp;
  sem_post(&signalSlot.posted);
  while (sem_wait(&signalSlot.done) != 0 && errno == EINTR) {
  }
  errno = savedErrno;
  DefaultActionAgain(sig);  // the slot stays taken: the process ends now
}

// The end of the stack holding `sp`: its thread's entry, else its mapping.
std::uintptr_t StackBaseOf(pid_t tid, std::uintptr_t sp) {
  if (const TThreadEntry* e = ThreadsList().FindById(static_cast<std::uintptr_t>(tid)); e && e->StackBase > sp)
    return e->StackBase;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && sp >= start && sp < end) return end;
  }
  return sp + SnapshotSize;
}

void SignalWorker() {
  while (signalWorkerRunning) {
    if (sem_wait(&signalSlot.posted) != 0) continue;
    if (!signalWorkerRunning) break;
    const ucontext_t& context = signalSlot.context;
    const auto pc = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    const auto sp = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    TProcessRequest r;
    r.object = FailureFromSignal(signalSlot.info, &context, signalSlot.overflow);
    r.address = pc;
    r.module = ModuleOfAddress(reinterpret_cast<const void*>(pc));
    r.systemRecord = &signalSlot.info;
    r.context = &context;
    r.stackFrame = sp;
    r.stackTop = StackBaseOf(signalSlot.tid, sp);
    r.onBehalfOf = static_cast<std::uintptr_t>(signalSlot.tid);
    r.stackOverflow = signalSlot.overflow;
    r.inSignalHandler = true;
    r.kind = static_cast<std::uintptr_t>(signalSlot.tid) == Engine().MainThreadId ? TFailureKind::Ordinary : TFailureKind::ThreadEnd;
    try {
      ProcessFailure(r);
    } catch (...) {
      InternalError("Signal");
    }
    sem_post(&signalSlot.done);
  }
}

void InstallAlternateStack() {
  void* stack = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = AltStackSize;
  sigaltstack(&ss, nullptr);
}

void InstallSignalHandlers() {
  sem_init(&signalSlot.posted, 0, 0);
  sem_init(&signalSlot.done, 0, 0);
  signalWorkerRunning = true;
  std::thread(SignalWorker).detach();
  InstallAlternateStack();
  for (int sig : FatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previousActions[sig]);
  }
}

void RemoveSignalHandlers() {
  for (int sig : FatalSignals) sigaction(sig, &previousActions[sig], nullptr);
  signalWorkerRunning = false;
  sem_post(&signalSlot.posted);
}

// --- C++ exceptions -----------------------------------------------------------------------
using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
using TCxaEndCatch = void (*)();
TCxaThrow realThrow = nullptr;
TCxaEndCatch realEndCatch = nullptr;
std::terminate_handler previousTerminate = nullptr;
thread_local bool inEndCatchHook = false;

// Every throw through the hooked import: the raise record and the stack snapshot.
[[noreturn]] void ThrowHook(void* object, std::type_info* type, void (*destroy)(void*)) {
  TThreadFailureState& state = ThreadFailureState();
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  bool idle = false;
  if (Engine().Started && state.InRaiseHook.compare_exchange_strong(idle, true)) {
    state.lastRaisedObject = object;
    state.lastRaisedAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 5;
    state.raiseFrame = frame;
    if (!ThreadExcluded(CurrentThreadId())) TakeSnapshot(frame);
    state.InRaiseHook = false;
  }
  realThrow(object, type, destroy);
  __builtin_unreachable();
}

// A handler of the program finished with an exception: reported once, as handled,
// when the options ask for caught failures.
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
        auto stack = SnapshotStack(r.address);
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

// An exception nothing catches: reported with the stack of its throw, which is still
// below this frame, then the program ends as the run time would end it.
void TerminateHook() {
  if (Engine().Started && !reportedBeforeAbort.exchange(true)) {
    TProcessRequest r;
    std::exception_ptr current = std::current_exception();
    r.object = current ? TFailureObject::From(current)
                       : TFailureObject::Named("EAbnormalTermination", "terminate called without an active exception");
    TThreadFailureState& state = ThreadFailureState();
    r.address = state.lastRaisedAddress;
    r.module = ModuleOfAddress(reinterpret_cast<const void*>(r.address));
    r.kind = CurrentThreadId() == Engine().MainThreadId ? TFailureKind::Ordinary : TFailureKind::ThreadEnd;
    r.stackFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    try {
      ProcessFailure(r);
    } catch (...) {
    }
  }
  if (previousTerminate && previousTerminate != TerminateHook) previousTerminate();
  std::abort();
}

// --- Threads --------------------------------------------------------------------------------
using TPthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
TPthreadCreate realPthreadCreate = nullptr;

struct TThreadStart {
  void* (*routine)(void*);
  void* argument;
  std::uintptr_t creator;
  std::vector<std::uint8_t> creatorStack;
};

// Removes the thread's entry when it ends, however it ends.
struct TThreadExit {
  ~TThreadExit() {
    if (registered) ThreadsList().RemoveCurrent();
  }
  bool registered = false;
};
thread_local TThreadExit threadExit;

void* ThreadStartWrapper(void* raw) {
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
  threadExit.registered = true;
  return start->routine(start->argument);
}

int PthreadCreateHook(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  if (!Engine().Started || ThreadFailureState().InThreadControl) return realPthreadCreate(thread, attributes, routine, argument);
  auto* start = new TThreadStart{routine, argument, CurrentThreadId(), {}};
  // The creator's stack as it is now, for the report's calling-thread section.
  const auto from = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t base = CurrentStackBase();
  if (base > from) {
    start->creatorStack.resize(std::min<std::size_t>(base - from, SnapshotSize));
    if (!ReadMemory(reinterpret_cast<const void*>(from), start->creatorStack.data(), start->creatorStack.size()))
      start->creatorStack.clear();
  }
  const int rc = realPthreadCreate(thread, attributes, ThreadStartWrapper, start);
  if (rc != 0) delete start;
  return rc;
}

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

// A library loaded later gets the same hooks as those loaded at start.
void* DlopenHook(const char* file, int flags) {
  void* handle = realDlopen(file, flags);
  if (handle && Engine().Started && hooksInstalled) {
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
  realPthreadCreate = reinterpret_cast<TPthreadCreate>(real);
  HookImport(modules, "libc.so.6", "dlopen", reinterpret_cast<void*>(DlopenHook), true, false, &real);
  realDlopen = reinterpret_cast<TDlopen>(real);
  previousTerminate = std::set_terminate(TerminateHook);
}

}  // namespace

bool ModuleCarriesReporterData(const std::string& path) { return ReadElfSection(path, ".dzdata"); }

void GuardedStep(const std::string& name, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    if (internalErrorReporter) {
      char address[32];
      std::snprintf(address, sizeof address, "%08lX", reinterpret_cast<unsigned long>(&step));
      InternalError(name + " (Address: " + address + ")");
      return;  // the silent abort: nothing more is said
    }
    std::string message = "General internal error.";
    try {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    throw std::runtime_error("Critical error at: \"" + name + "\"\r\nError: \"" + message + "\".");
  }
}

void DZEngineInit() {
  GuardedStep("DZEngine.Init", [] {
    internalErrorReporter = true;
    TEngineState& e = Engine();
    const std::string program = ExecutablePath();
    const TModuleHandle self = CrashReporterModuleHandle();
    const bool library = ModuleFileName(self) != program;
    e.HostHasReporter = library && ModuleCarriesReporterData(program) && dlsym(RTLD_DEFAULT, "ExceptionManager");
    e.UnitsStarting = true;
    if (IsInsideIde() || !ModuleCarriesReporterData(ModuleFileName(self))) {
      e.Started = false;  // passive: nothing hooked, nothing reported
      return;
    }
    StartEngine();
    InstallModulesOptionsLookup();
    snapshot = static_cast<std::uint8_t*>(std::malloc(SnapshotSize));
    if (e.HooksWanted) {
      InstallSignalHandlers();
      InstallRuntimeHooks();
      hooksInstalled = true;
    }
    if (TVaviroModuleOptions* options = OwnOptions(); options && options->FreezeWatch() && options->CaptureEnabled())
      StartFreezeWatch();
  });
}

void DZEngineDone() {
  GuardedStep("DZEngine.Done", [] {
    TEngineState& e = Engine();
    if (e.Started) {
      { std::lock_guard<std::recursive_mutex> wait(e.ProcessingLock); }  // a failure being processed ends first
      StopFreezeWatch();
      if (hooksInstalled) {
        RemoveSignalHandlers();
        std::set_terminate(previousTerminate);
      }
      StopEngine();
    }
    std::lock_guard<std::mutex> guard(snapshotLock);
    std::free(snapshot);
    snapshot = nullptr;
  });
  GuardedStep("DZHook.Done", [] { DZHookDone(); });
}

extern "C" {
bool ExceptionManager(TFailureObject* object, std::uintptr_t address, TDisplayRoute route, TModuleHandle module) {
  TEngineState& e = Engine();
  std::lock_guard<std::recursive_mutex> guard(e.ProcessingLock);
  if (e.HostHasReporter) {
    using THost = bool (*)(TFailureObject*, std::uintptr_t, TDisplayRoute, TModuleHandle);
    auto host = reinterpret_cast<THost>(dlsym(RTLD_DEFAULT, "ExceptionManager"));
    if (host && host != &ExceptionManager) return host(object, address, route, CrashReporterModuleHandle());
  }
  if (!e.Started || ThreadExcluded(CurrentThreadId())) return true;
  TThreadFailureState& state = ThreadFailureState();
  TFailureObject fallback;
  if (!object) {
    fallback = TFailureObject::Named("Exception", "");
    object = &fallback;
    address = state.lastRaisedAddress;
  }
  if (object->type && ClassNamesOf(*object->type).size() && object->className == "EAbort") return true;
  if (!state.interceptFrame) state.interceptFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  TProcessRequest r;
  r.object = *object;
  r.address = address;
  r.module = module;
  r.route = route;
  return ProcessFailure(r);
}

void DidaziZez_CallGeneralRaise(void* object, std::uintptr_t address, std::uintptr_t raiseFrame) {
  TThreadFailureState& state = ThreadFailureState();
  state.lastRaisedObject = object;
  state.lastRaisedAddress = address;
  state.raiseFrame = raiseFrame;
}

void DidaziZez_CallExceptObject(const siginfo_t* record, const ucontext_t* context, bool) {
  TThreadFailureState& state = ThreadFailureState();
  if (record && IsReadable(record, sizeof *record)) {
    state.savedRecord = *record;
    state.recordPresent = true;
  }
  if (context && IsReadable(context, sizeof *context)) {
    state.savedContext = *context;
    state.contextPresent = true;
  }
}

void DidaziZez_CallCreateThread(const TThreadEntry* entry) {
  if (!entry) return;
  TThreadEntry* copy = ThreadsList().NewEntry(false);
  *copy = *entry;
  copy->ForeignCopy = 1;  // the creator stack belongs to the module that made the entry
  std::unique_lock guard(ThreadsList().Lock());
  ThreadsList().Adopt(copy);
}

void DidaziZez_CallResumeThread(std::uintptr_t handle, const TThreadEntry* entry) {
  if (!entry) return;
  if (TThreadEntry* e = ThreadsList().FindByHandle(handle)) {
    e->CreatorId = entry->CreatorId;
    e->CreatorStack = entry->CreatorStack;
    e->CreatorStackSize = entry->CreatorStackSize;
    e->ForeignCopy = 1;
  }
}

void DidaziZez_CallExitThread() { ThreadsList().RemoveCurrent(); }

bool DidaziZez_LastDelphiException() { return ThreadFailureState().lastRaisedObject != nullptr; }
}
