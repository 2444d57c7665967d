/*
 * Loads a module's binary debug data, preferring the in-memory section, then a copy of the section
 * from the file, then a ".jdbg" file. It wraps the data in a caching scanner that location lookups
 * go through.
 */
#include "capture/modules/debuginfo/DebugInfoJedy.h"

#include <elf.h>

#include <algorithm>

#include "capture/modules/debuginfo/ElfSections.h"
#include "capture/modules/debuginfo/LocationFill.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

namespace dz {

bool TDZDebugInfoJedy::OpenSection() {
  TElfSections elf;
  if (moduleFile_.empty() || !elf.Read(moduleFile_)) return false;
  const TElfSection* section = elf.FindPrefix(SectionName);  // the name's first 8 characters
  if (!section) return false;
  // A loaded section is read where it lies; its size in the file is 0 when it has no bytes there.
  const std::uint64_t length = section->type == SHT_NOBITS ? 0 : section->size;
  // A loaded section's address is the module handle plus its offset from the link base; unreadable
  // memory falls back to the file copy.
  if ((section->flags & SHF_ALLOC) && section->address >= elf.LinkBase()) {
    const void* memory = reinterpret_cast<const void*>(ModuleHandle() + (section->address - elf.LinkBase()));
    if (length && IsReadable(memory, length)) {
      data_ = TDebugBytes(THModuleStream(memory, length));
      return true;
    }
  }
  std::optional<std::string> bytes = elf.Contents(*section);
  if (!bytes) return false;
  data_ = TDebugBytes(std::move(*bytes));
  return true;
}

bool TDZDebugInfoJedy::Open() {
  if (!OpenSection()) {
    std::string bytes;
    if (moduleFile_.empty() || !ReadDebugFile(ChangeFileExt(moduleFile_, ".jdbg"), bytes)) return false;
    data_ = TDebugBytes(std::move(bytes));
  }
  // Built even for bad data; IsValid then reports the scanner's format check.
  scanner_ = std::make_unique<TDZBinDebugScanner>(data_.View());
  return true;
}

bool TDZDebugInfoJedy::GetLocation(std::uintptr_t address, TDZLocationInfo& info) {
  // An invalid scanner is passed on as null.
  return LookupInScanner(*this, IsValid() ? scanner_.get() : nullptr, address, info);
}

}  // namespace dz
