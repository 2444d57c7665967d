#pragma once
// Redirecting code while keeping the old behaviour callable: inline hooks with a
// trampoline, import (GOT) hooks and C++ vtable slot hooks. DZHookDone undoes all.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Modules.h"

namespace dz {

class EProcNull : public std::runtime_error {
 public:
  explicit EProcNull(const std::string& name)
      : std::runtime_error("Cannot hook a null procedure (\"" + name + "\").") {}
};

class EHookingError : public std::runtime_error {
 public:
  explicit EHookingError(const std::string& name) : std::runtime_error("Cannot hook the procedure \"" + name + "\".") {}
};

// Kept for the shared area of old systems; nothing raises it on this platform.
class ESharedArea : public std::runtime_error {
 public:
  explicit ESharedArea(const std::string& module)
      : std::runtime_error("Cannot hook the module \"" + module + "\" located into the shared-area.") {}
};

// Writes E9 rel32 at `from` jumping to `to`; false when `to` is out of rel32 reach or
// the code cannot be written.
bool WriteJump(void* from, const void* to);

// Follows indirect jump stubs (FF 25, also behind endbr64 and a bnd prefix) to the
// code they jump to.
void* FollowJumpStub(void* code);

// Installs an inline hook: the target jumps to `replacement`; the returned
// trampoline behaves like the unpatched target. Hooking a target again returns the
// same trampoline.
void* HookRoutine(void* target, void* replacement, const std::string& name);
// Restores the target's bytes; accepts the target or the trampoline. False when no
// such hook exists.
bool UnhookRoutine(void* targetOrTrampoline);

struct TSaveDLLProc {
  void* PreviousTarget;
  void* NewTarget;
  TModuleHandle PatchedModule;
  std::string ExportingLibrary;
  void** Slot;  // the GOT entry that was patched
};

// Patches, in each loaded module of `modules`, every GOT/PLT slot of `procedure`
// (found through the module's dynamic relocations) to `replacement`. `realAddress`
// receives the procedure's address in `library`, so the original stays callable.
// True when any slot was patched.
bool HookImport(const std::vector<std::string>& modules, const std::string& library, const std::string& procedure,
                void* replacement, bool tolerateMissing, bool doNotRecord, void** realAddress = nullptr);

// Puts `method` into slot `slot` of the vtable and returns the previous method.
void* HookMethod(void** vtable, int slot, void* method);
// Puts the recorded previous method back; false when the slot was not hooked.
bool UnhookMethod(void** vtable, int slot);

// Start and end of the hooking layer: the end undoes every import hook, every method
// hook and every inline hook (the last installed first).
void DZHookInit();
void DZHookDone();

// What is currently installed, for checks.
std::size_t InlineHookCount();
const std::vector<TSaveDLLProc>& SavedImports();

}  // namespace dz
