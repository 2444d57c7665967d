#include "capture/intercept/Interception.h"

#include "platform/HelperPrograms.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "capture/intercept/FatalSignalHandler.h"
#include "capture/hooking/Hooking.h"
#include "capture/intercept/FreezeWatch.h"
#include "capture/intercept/Guardian.h"
#include "capture/intercept/InterceptState.h"
#include "capture/intercept/RuntimeHooks.h"
#include "capture/intercept/SignalWorker.h"
#include "capture/modules/debuginfo/DebugInfoReaders.h"
#include "capture/options/CrashReporterHost.h"
#include "platform/DescriptorReserve.h"
#include "platform/ElfSymbols.h"

namespace dz {

using namespace detail;

// Start-up and shutdown of the engine and its interception points, and the guard
// around each step. Normal context only.
namespace {
std::atomic<bool> hooksInstalled{false};
bool internalErrorReporter = false;
}  // namespace

std::atomic<bool>& detail::HooksInstalled() { return hooksInstalled; }

bool detail::ThreadExcluded(std::uintptr_t id) {
  TEngineState& e = Engine();
  std::lock_guard<std::mutex> guard(e.ExcludedLock);
  return std::find(e.ExcludedThreads.begin(), e.ExcludedThreads.end(), id) != e.ExcludedThreads.end();
}

TVaviroModuleOptions* detail::OwnOptions() {
  TVaviroModuleInfo* entry = ModulesList().ModuleEntry(CrashReporterModuleHandle());
  return entry ? entry->ModuleOptions.get() : nullptr;
}

namespace {
// How long a failing thread waits for its report: the [Limits] of the reporter's own
// options, for its dialog kind.
int FailingThreadWaitSeconds() {
  const TVaviroModuleOptions* options = OwnOptions();
  return options ? options->FailingThreadWaitSeconds() : TVaviroModuleOptions("").FailingThreadWaitSeconds();
}

// How long a failing thread waits for the guardian's answer, 0 when the reporter's own
// options want no guardian (read once, at start-up).
int GuardianWaitSeconds() {
  const TVaviroModuleOptions defaults("");
  const TVaviroModuleOptions* options = OwnOptions();
  if (!options) options = &defaults;
  return options->Guardian() ? std::max(options->GuardianSeconds(), 1) : 0;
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
    ReserveDescriptors();  // a program that uses up its descriptors still gets its report written
    InstallModulesOptionsLookup();
    InstallDebugInfoReaders();  // modules without own debug data are named from their map, TD32, JEDI or DWARF data
    AllocateRaiseSnapshot();
    // Before the guardian starts: the helper folder the program carries (installed package).
    if (const TVaviroModuleOptions* options = OwnOptions()) SetHelperFolder(options->HelperFolder());
    if (e.HooksWanted) {
      SetFailingThreadWaitSeconds(FailingThreadWaitSeconds());
      StartSignalWorker(GuardianWaitSeconds());
      InstallFatalSignalHandlers();
      InstallRuntimeHooks();
      hooksInstalled = true;
    }
    // The capture and freeze-watch switches act the moment a program sets them.
    TVaviroModuleOptionsEx::SetCaptureControl([](bool on) {
      Engine().CaptureOn = on;
      SetSignalCapture(on);
    });
    TVaviroModuleOptionsEx::SetWaitLimitControl([](int seconds) { SetFailingThreadWaitSeconds(seconds); });
    TVaviroModuleOptionsEx::SetFreezeWatchControl([](bool on) {
      if (IsReporterThread()) return;  // never from inside a report (the watch may be making it)
      on ? StartFreezeWatch() : StopFreezeWatch();
    });
    if (TVaviroModuleOptions* options = OwnOptions()) {
      e.CaptureOn = options->CaptureEnabled();
      SetSignalCapture(e.CaptureOn);
      if (options->FreezeWatch() && options->CaptureEnabled()) StartFreezeWatch();
    }
  });
}

void DZEngineDone() {
  GuardedStep("DZEngine.Done", [] {
    TEngineState& e = Engine();
    if (e.Started) {
      { std::lock_guard<std::recursive_mutex> wait(e.ProcessingLock); }  // a failure being processed ends first
      StopFreezeWatch();
      if (hooksInstalled) {
        RemoveFatalSignalHandlers();
        StopSignalWorker();
        StopGuardian();
        RemoveRuntimeHooks();
      }
      StopEngine();
    }
    FreeRaiseSnapshot();
  });
  GuardedStep("DZHook.Done", [] { DZHookDone(); });
}

}  // namespace dz
