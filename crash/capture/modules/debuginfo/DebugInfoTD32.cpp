/*
 * Names code through the TD32 scanner of the module's image, filling unit, procedure, lines and
 * source file for an address.
 */
#include "capture/modules/debuginfo/DebugInfoTD32.h"

#include "capture/modules/debuginfo/LocationFill.h"

namespace dz {

bool TDZDebugInfoTD32::Open() {
  image_ = std::make_unique<TDZPeBorTD32Image>(ModuleHandle(), moduleFile_);
  return image_->IsTD32DebugPresent();
}

bool TDZDebugInfoTD32::GetLocation(std::uintptr_t address, TDZLocationInfo& info) {
  const std::optional<std::uint32_t> r = Relative32(*this, address);
  TLookupFacts facts;
  if (!IsValid() || !r) return false;
  const TDZTD32InfoScanner& scanner = *image_->TD32Scanner();
  if (!scanner.ModuleNameFromAddr(*r, facts.unit)) return false;
  // When no procedure is found, its start stays at the address, so its start line equals the
  // address's own line.
  std::uint32_t procedureStart = *r;
  scanner.ProcNameFromAddr(*r, facts.unit, facts.routineName, procedureStart);
  facts.sourceLine = scanner.LineNumberFromAddr(*r);
  facts.procedureStartLine = scanner.LineNumberFromAddr(procedureStart);
  facts.sourceFile = scanner.SourceNameFromAddr(*r);
  FillLocation(address, facts, this, info);
  return true;
}

}  // namespace dz
