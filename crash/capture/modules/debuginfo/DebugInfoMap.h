#pragma once
// Names code of a module from the linker's detailed map file beside it (".map").
#include <memory>
#include <string>

#include "capture/modules/debuginfo/MapScanner.h"
#include "capture/stack/StackList.h"

namespace dz {

class TDZDebugInfoMap : public TDZDebugInfoSource {
 public:
  TDZDebugInfoMap(std::uintptr_t module, std::string moduleFile)
      : TDZDebugInfoSource(module), moduleFile_(std::move(moduleFile)) {}

  // Reads and parses the module's ".map" file; false when there is none.
  bool Open() override;
  // Valid when the map names at least one code segment: without one it can answer nothing.
  bool IsValid() const override { return scanner_ && scanner_->SegmentCount() > 0; }
  bool GetLocation(std::uintptr_t address, TDZLocationInfo& info) override;

  const TDZMapScanner* Scanner() const { return scanner_.get(); }

 private:
  std::string moduleFile_;
  std::unique_ptr<TDZMapScanner> scanner_;
};

}  // namespace dz
