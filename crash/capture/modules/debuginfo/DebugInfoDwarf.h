#pragma once
// Names code of any module from its DWARF (its own .debug_* sections or a separate
// debug file): file, function and line, with the chain of inlined calls. Not for use
// inside a signal handler: the engine resolves addresses in its handling thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/modules/debuginfo/DwarfModule.h"
#include "capture/stack/StackList.h"

namespace dz {

class TDZDebugInfoDwarf : public TDZDebugInfoSource {
 public:
  // The stored (mangled) name of the symbol holding an address, for code the DWARF
  // has lines but no function for (assembler sources); empty when none.
  using TSymbolLookup = std::function<std::string(std::uintptr_t address)>;

  TDZDebugInfoDwarf(std::uintptr_t module, std::string moduleFile, TSymbolLookup symbols = {})
      : TDZDebugInfoSource(module), moduleFile_(std::move(moduleFile)), symbols_(std::move(symbols)) {}

  // Finds where the module's DWARF lies (reading only section tables); the DWARF itself
  // is opened at the first lookup, once per process.
  bool Open() override;
  bool IsValid() const override { return !dwarfFile_.empty(); }
  // The link-time address DWARF counts in.
  std::uintptr_t RelativeAddress(std::uintptr_t address) const override {
    return address - ModuleHandle() + linkBase_;
  }
  bool GetLocation(std::uintptr_t address, TDZLocationInfo& info) override;
  bool GetInlinedLocations(std::uintptr_t address, std::vector<TDZLocationInfo>& levels) override;

  const std::string& DwarfFile() const { return dwarfFile_; }

 private:
  TDwarfModule* Dwarf();

  std::string moduleFile_;
  TSymbolLookup symbols_;
  std::string dwarfFile_;
  std::uintptr_t linkBase_ = 0;
  std::shared_ptr<TDwarfModule> dwarf_;
  bool opened_ = false;
};

}  // namespace dz
