/*
 * Locates a module's TD32 bytes, preferring its section (read in place or copied) over the side
 * file, and builds the scanner only when one of them validates.
 */
#include "capture/modules/debuginfo/PeBorTD32Image.h"

#include <elf.h>

#include "capture/modules/debuginfo/ElfSections.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

namespace dz {

TDZPeBorTD32Image::TDZPeBorTD32Image(std::uintptr_t module, std::string moduleFile) {
  if (moduleFile.empty()) return;
  // CheckFile runs only when the section fails, and it replaces data_.
  if (!CheckSection(module, moduleFile) && !CheckFile(moduleFile)) return;
  scanner_ = std::make_unique<TDZTD32InfoScanner>(data_.View());
}

bool TDZPeBorTD32Image::CheckSection(std::uintptr_t module, const std::string& moduleFile) {
  TElfSections elf;
  const TElfSection* section = elf.Read(moduleFile) ? elf.Find(SectionName) : nullptr;
  if (!section || section->type == SHT_NOBITS) return false;
  if ((section->flags & SHF_ALLOC) && section->address >= elf.LinkBase()) {
    // Rebases the link address: with link base 0x400000 and the section at 0x4A0000, the bytes lie
    // 0xA0000 past the module's load address.
    const void* memory = reinterpret_cast<const void*>(module + (section->address - elf.LinkBase()));
    if (section->size && IsReadable(memory, section->size)) {
      data_ = TDebugBytes(THModuleStream(memory, section->size));
      return TDZTD32InfoParser::IsTD32DebugInfoValid(data_.View());
    }
  }
  // When the section is not mapped or not readable, its bytes are copied from the file instead.
  std::optional<std::string> bytes = elf.Contents(*section);
  if (!bytes) return false;
  data_ = TDebugBytes(std::move(*bytes));
  return TDZTD32InfoParser::IsTD32DebugInfoValid(data_.View());
}

bool TDZPeBorTD32Image::CheckFile(const std::string& moduleFile) {
  std::string bytes;
  if (!ReadDebugFile(ChangeFileExt(moduleFile, ".tds"), bytes)) return false;
  data_ = TDebugBytes(std::move(bytes));
  return TDZTD32InfoParser::IsTD32DebugInfoValid(data_.View());
}

}  // namespace dz
