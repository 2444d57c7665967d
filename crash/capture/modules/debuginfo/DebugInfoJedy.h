#pragma once
// Names code of a module from JEDI binary debug data: a "JCLDEBUG" section of the
// module (read in place when it is loaded), else a ".jdbg" file beside it.
#include <memory>
#include <string>

#include "capture/modules/debuginfo/BinDebugScanner.h"
#include "capture/modules/debuginfo/ModuleStream.h"
#include "capture/stack/StackList.h"

namespace dz {

class TDZDebugInfoJedy : public TDZDebugInfoSource {
 public:
  static constexpr const char* SectionName = "JCLDEBUG";

  TDZDebugInfoJedy(std::uintptr_t module, std::string moduleFile)
      : TDZDebugInfoSource(module), moduleFile_(std::move(moduleFile)) {}

  bool Open() override;
  bool IsValid() const override { return scanner_ && scanner_->ValidFormat(); }
  bool GetLocation(std::uintptr_t address, TDZLocationInfo& info) override;

  // Whether the data came from the module's loaded memory (no copy).
  bool ReadInPlace() const { return data_.InPlace(); }

 private:
  bool OpenSection();

  std::string moduleFile_;
  TDebugBytes data_;
  std::unique_ptr<TDZBinDebugScanner> scanner_;
};

}  // namespace dz
