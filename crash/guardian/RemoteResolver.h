#pragma once
// Resolving a code address of a seized process into call-stack entries, from the
// files of its modules: the reporter's own debug data a module carries, else its
// external debug information (DWARF and the like), else its ELF symbols.
#include "capture/stack/StackWalker.h"
#include "guardian/RemoteModules.h"

namespace dz {

class TRemoteResolver : public TAddressResolver {
 public:
  TRemoteResolver(TRemoteModules& modules, const TMemoryAccess& memory) : modules_(modules), memory_(memory) {}
  void Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry) override;
  // Code inlined at the address gives one more entry per level, its callers' lines.
  void ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                    std::vector<TStackEntry>& entries) override;

 private:
  TRemoteModules& modules_;
  const TMemoryAccess& memory_;
};

}  // namespace dz
