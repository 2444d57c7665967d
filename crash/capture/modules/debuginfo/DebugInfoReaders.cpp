#include "capture/modules/debuginfo/DebugInfoReaders.h"

#include "capture/modules/debuginfo/DebugInfoDwarf.h"
#include "capture/modules/debuginfo/DebugInfoJedy.h"
#include "capture/modules/debuginfo/DebugInfoMap.h"
#include "capture/modules/debuginfo/DebugInfoTD32.h"

namespace dz {

namespace {
template <typename TReader, typename... TArgs>
std::unique_ptr<TDZDebugInfoSource> Opened(TArgs&&... args) {
  auto reader = std::make_unique<TReader>(std::forward<TArgs>(args)...);
  if (reader->Open() && reader->IsValid()) return reader;
  return nullptr;
}

// The readers of the tool chains' own formats; a fault reading their files leaves the
// module without them.
std::unique_ptr<TDZDebugInfoSource> ToolChainReader(const TVaviroModuleInfo& module) {
  try {
    if (auto reader = Opened<TDZDebugInfoMap>(module.ModuleHandle, module.FileName)) return reader;
    if (auto reader = Opened<TDZDebugInfoTD32>(module.ModuleHandle, module.FileName)) return reader;
    return Opened<TDZDebugInfoJedy>(module.ModuleHandle, module.FileName);
  } catch (const std::exception&) {
    return nullptr;
  }
}
}  // namespace

std::unique_ptr<TDZDebugInfoSource> CreateExternalReader(const TVaviroModuleInfo& module) {
  if (auto reader = ToolChainReader(module)) return reader;
  // The entry owns the reader, so the reader may look into the entry's symbols.
  auto symbols = [&module](std::uintptr_t address) {
    const TVaviroFunctionInfo* f = module.FunctionAt(address);
    return f ? f->Name : std::string();
  };
  try {
    return Opened<TDZDebugInfoDwarf>(module.ModuleHandle, module.FileName, symbols);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void InstallDebugInfoReaders() { TVaviroModulesList::SetExternalReaderFactory(CreateExternalReader); }

}  // namespace dz
