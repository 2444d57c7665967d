#pragma once
// Bringing every failure of the program to ProcessFailure: fatal signals, C++ throws
// nothing catches, caught exceptions (on request), the GUI's event handlers, threads,
// and a frozen main loop. Started before the program's own static initialisers.
#include "platform/Export.h"
#include <functional>
#include <string>

#include "capture/engine/Engine.h"

namespace dz {

// Runs a start-up or shutdown step; a failure is reported and turned into a silent
// abort, or, without the internal-error reporter, into "Critical error at ..." .
void GuardedStep(const std::string& name, const std::function<void()>& step);

// "DZEngine.Init" / "DZEngine.Done".
void DZEngineInit();
void DZEngineDone();

// True when the module's file carries crash-reporter data (a .dzdata section); a
// program without it stays passive.
bool ModuleCarriesReporterData(const std::string& path);

// The GUI toolkit's way to ask whether its main loop still runs: post a no-op and
// report whether it has run since. Installed by the application; the freeze watch
// needs it.
void SetMainLoopProbe(std::function<void()> postNoOp, std::function<bool()> ranSinceLastPost);

// The C-linkage entries other modules (and the application object) call.
extern "C" {
// A failure caught by a class-library handler; true when the caller is to run its own handling.
DZ_EXPORT bool ExceptionManager(TFailureObject* object, std::uintptr_t address, TDisplayRoute route, TModuleHandle module);
DZ_EXPORT void DidaziZez_CallGeneralRaise(void* object, std::uintptr_t address, std::uintptr_t raiseFrame);
DZ_EXPORT void DidaziZez_CallExceptObject(const siginfo_t* record, const ucontext_t* context, bool notify);
DZ_EXPORT void DidaziZez_CallCreateThread(const TThreadEntry* entry);
DZ_EXPORT void DidaziZez_CallResumeThread(std::uintptr_t handle, const TThreadEntry* entry);
DZ_EXPORT void DidaziZez_CallExitThread();
DZ_EXPORT bool DidaziZez_LastDelphiException();
}

}  // namespace dz
