// The exported C entry points: what another module's crash reporter, and the
// application object, call in this one. Each runs on the calling thread, in normal
// context (never inside a signal handler).
#include <dlfcn.h>

#include <mutex>

#include "capture/intercept/InterceptState.h"
#include "capture/intercept/Interception.h"
#include "capture/intercept/RuntimeHooks.h"
#include "platform/Memory.h"

namespace dz {

using namespace detail;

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
  // Reported from a handler that caught the throw: its frames are in the throw's snapshot.
  std::unique_ptr<TVaviroStackList> thrown = address == state.lastRaisedAddress ? ThrowSnapshotStack(address) : nullptr;
  r.givenStack = thrown.get();
  if (thrown) AddThrowSnapshot(r);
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

}  // namespace dz
