#include "capture/modules/debuginfo/DebugInfoMap.h"

#include "capture/modules/debuginfo/LocationFill.h"
#include "capture/modules/debuginfo/ModuleStream.h"
#include "platform/Modules.h"

namespace dz {

bool TDZDebugInfoMap::Open() {
  std::string text;
  if (moduleFile_.empty() || !ReadDebugFile(ChangeFileExt(moduleFile_, ".map"), text)) return false;
  scanner_ = std::make_unique<TDZMapScanner>(std::move(text));
  return true;
}

bool TDZDebugInfoMap::GetLocation(std::uintptr_t address, TDZLocationInfo& info) {
  const std::optional<std::uint32_t> r = Relative32(*this, address);
  TLookupFacts facts;
  std::uint32_t unitStart = 0;
  if (!scanner_ || !r || !scanner_->UnitAt(*r, facts.unit, unitStart)) return false;
  std::uint32_t procedureStart = *r;
  scanner_->ProcedureAt(*r, unitStart, facts.routineName, procedureStart);
  facts.sourceLine = scanner_->LineAt(*r, unitStart);
  facts.procedureStartLine = scanner_->LineAt(procedureStart, unitStart);
  facts.sourceFile = scanner_->SourceFileAt(*r, unitStart);
  FillLocation(address, facts, this, info);
  return true;
}

}  // namespace dz
