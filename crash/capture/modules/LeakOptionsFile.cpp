/*
 * Writes a module's options stream to a file that the leak report reads. It writes the file only
 * when the module's own .dzdata section parses and its leak bit is set. Any failure to read the
 * section returns silently, and an exception from the save is swallowed.
 */
#include "capture/modules/LeakOptionsFile.h"

#include <unistd.h>

#include <cstdio>

#include "platform/ElfSymbols.h"
#include "platform/Modules.h"

namespace dz {

std::string LeakOptionsFileName(pid_t pid, TModuleHandle handle) {
  char name[48];
  // %08llX pads to at least 8 digits but grows for larger handles: pid 0x4D2 and handle 0x1000
  // give "000004D200001000.bin".
  std::snprintf(name, sizeof name, "%08X%08llX.bin", static_cast<unsigned>(pid), static_cast<unsigned long long>(handle));
  return TemporaryFolder() + name;
}

bool LeakDetectionOn(const TModuleData& data) { return data.Version >= 6000 && (data.LeakBytes[0] & 1); }

void WriteLeakOptionsFile(const TVaviroModuleOptions& o, TModuleHandle handle) {
  std::string section;
  if (!ReadElfSection(ModuleFileName(handle), ".dzdata", &section)) return;
  const auto data = ParseModuleData(section, false);
  if (!data || !LeakDetectionOn(*data)) return;
  try {
    o.SaveToFile(LeakOptionsFileName(::getpid(), handle));
  } catch (const std::exception&) {
    // The leak report then works with the defaults.
  }
}

}  // namespace dz
