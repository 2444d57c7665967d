#pragma once
// Resolving a code address of this process into a call-stack entry: the module's own
// debug data, else its external reader, else its symbols.
#include <string>

#include "capture/modules/ModulesList.h"
#include "capture/stack/StackWalker.h"

namespace dz {

class TModulesResolver : public TAddressResolver {
 public:
  explicit TModulesResolver(TVaviroModulesList& modules = ModulesList()) : modules_(modules) {}
  void Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry) override;
  // Code inlined at the address gives one more entry per level, its callers' lines.
  void ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                    std::vector<TStackEntry>& entries) override;

  // While an internal error of the crash reporter is reported, its own frames show names.
  bool ReportingInternalError = false;

 private:
  // One entry per caller the code at `address` was inlined into, from the external reader.
  void AddExternalCallers(const TVaviroModuleInfo& module, std::uintptr_t address,
                          std::vector<TStackEntry>& entries) const;

  TVaviroModulesList& modules_;
};

// ResolveAddress of the live process.
void ResolveAddress(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry);

// True when the unit (source file) is one of the crash reporter's own.
bool IsCrashReporterUnit(const std::string& unit);
// True when the code address lies in the crash reporter's own code.
bool IsCrashReporterCode(std::uintptr_t address);

}  // namespace dz
