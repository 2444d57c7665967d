#pragma once
// Names code of a module from Borland TD32 debug data inside it or beside it (".tds").
#include <memory>
#include <string>

#include "capture/modules/debuginfo/PeBorTD32Image.h"
#include "capture/stack/StackList.h"

namespace dz {

class TDZDebugInfoTD32 : public TDZDebugInfoSource {
 public:
  TDZDebugInfoTD32(std::uintptr_t module, std::string moduleFile)
      : TDZDebugInfoSource(module), moduleFile_(std::move(moduleFile)) {}

  bool Open() override;
  bool IsValid() const override { return image_ && image_->IsTD32DebugPresent(); }
  bool GetLocation(std::uintptr_t address, TDZLocationInfo& info) override;

 private:
  std::string moduleFile_;
  std::unique_ptr<TDZPeBorTD32Image> image_;
};

}  // namespace dz
