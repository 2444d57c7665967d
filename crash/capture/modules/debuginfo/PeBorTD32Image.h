#pragma once
// Finds a module's TD32 debug data: its ".tds" section (this platform's place for the
// data a debug directory points to), else the ".tds" file beside it; owns the scanner.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/modules/debuginfo/ModuleStream.h"
#include "capture/modules/debuginfo/TD32InfoScanner.h"

namespace dz {

class TDZPeBorTD32Image {
 public:
  static constexpr const char* SectionName = ".tds";

  TDZPeBorTD32Image(std::uintptr_t module, std::string moduleFile);

  // Whether TD32 data was found and parsed as valid.
  bool IsTD32DebugPresent() const { return scanner_ && scanner_->ValidData(); }
  const TDZTD32InfoScanner* TD32Scanner() const { return scanner_.get(); }

 private:
  bool CheckSection(std::uintptr_t module, const std::string& moduleFile);
  bool CheckFile(const std::string& moduleFile);

  TDebugBytes data_;
  std::unique_ptr<TDZTD32InfoScanner> scanner_;
};

}  // namespace dz
