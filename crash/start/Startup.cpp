// Starts the crash reporter before the program's own static initialisers and stops it
// after the program's static objects are gone. Linked whole into every program and
// library that carries the crash reporter.
#include <cstdlib>

#include "capture/engine/Engine.h"
#include "capture/engine/Events.h"
#include "capture/hooking/Hooking.h"
#include "capture/intercept/Interception.h"
#include "capture/modules/ModuleDataLoader.h"
#include "platform/Modules.h"
#include "capture/options/OptionsStream.h"
#include "start/ProcessSteps.h"
#include "delivery/QueuedDelivery.h"
#include "start/Allocator.h"
#include "diagnostics/LeakReport.h"
#include "start/StartGate.h"
#include "capture/options/SharedOptionsBlock.h"

namespace dz {

// A program or library that carries the reporter always starts it. A form of the reporter
// that lands in programs it was not built into (the preload library) links its own
// answer, which wins over this weak one.
__attribute__((weak)) bool ReporterStartsHere() { return true; }

namespace {
// Long enough for the program to be up and to have set its own options.
constexpr int QueuedDeliveryDelaySeconds = 3;

bool started = false;

// Priority 101: the first of the prioritised initialisers, ahead of every unprioritised one.
__attribute__((constructor(101))) void DidaziZezStart() {
  PrepareAllocatorLayer();
  if (!ReporterStartsHere()) return;  // the allocator layer only passes calls on
  started = true;
  // The leak detector first, so that it sees every block the program makes.
  GuardedStep("DZLeaks.Init", [] { InstallLeakDetector(); });
  // Modules read their options and debug data from the data they carry.
  InstallOptionsStream();
  InstallModuleDataLoader();
  SetModulePasswordRequest([] { return RaisePasswordRequest(nullptr); });
  GuardedStep("DZHook.Init", [] { DZHookInit(); });
  // The full report; a program may still put its own steps in place later.
  if (!Engine().Steps) Engine().Steps = std::make_unique<TProcessSteps>();
  DZEngineInit();
  // Other modules of the process read this module's options from its shared block.
  GuardedStep("DZShared.Init", [] {
    RemoveStaleSharedOptions();
    InstallSharedOptionsBlock();
    CreateEmptySharedOptions(CrashReporterModuleHandle());
  });
  // Reports that could not be sent last time go out again once the program is running.
  GuardedStep("DZQueue.Init", [] { StartQueuedDelivery(std::make_shared<TSystemChannels>(), QueuedDeliveryDelaySeconds); });
}

void UnitsStop() { Engine().UnitsStopping = true; }

// Without a priority, and linked after the program's own objects: runs after their
// static initialisers (any numbered priority, 65535 included, would run before them).
// The program's finalisation begins when exit runs this handler, registered after
// every static object of the program.
__attribute__((constructor)) void DidaziZezUnitsStarted() {
  if (!started) return;
  Engine().UnitsStarting = false;
  std::atexit(UnitsStop);
}

// Priority 101 runs last among the finalisers. The leak report that follows works from
// the engine's options in memory: no copy of them (passwords included) goes to disk.
__attribute__((destructor(101))) void DidaziZezStop() {
  if (!started) return;
  DZEngineDone();
  RemoveSharedOptions(CrashReporterModuleHandle());
}
}  // namespace

}  // namespace dz
