#include "capture/modules/debuginfo/InflatedDebugImage.h"

#include <gelf.h>
#include <libdeflate.h>
#include <libelf.h>

#include <cstring>
#include <memory>
#include <new>

#include "capture/modules/ModuleData.h"

namespace dz {

namespace {
struct TDecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The largest inflated section taken: far above any real one, and a damaged header
// must not make a crashed program allocate gigabytes.
constexpr std::uint64_t MaxInflatedSection = std::uint64_t(1) << 30;
// The whole image: the bound the reporter keeps for any module's debug data.
constexpr std::uint64_t MaxInflatedImage = MaxInflatedDebugData;
// A section aligned wider than a page is no debug section (and would overflow the layout).
constexpr std::uint64_t MaxSectionAlignment = 4096;

std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

struct TSectionPlan {
  Elf64_Shdr header{};
  const std::uint8_t* raw = nullptr;  // the file's bytes (compressed ones with their header)
  std::size_t rawSize = 0;
  bool inflate = false;
  bool copy = false;
};

// Which sections are copied and which inflated; false when the file is not a plain
// 64-bit little-endian one or compresses nothing the caller keeps with zlib.
bool Plan(Elf* elf, bool (*keep)(const char*), std::vector<TSectionPlan>& plan, std::size_t& names) {
  std::size_t count = 0;
  const char* ident = elf_getident(elf, nullptr);
  if (!ident || ident[EI_DATA] != ELFDATA2LSB) return false;  // written in this machine's order
  if (gelf_getclass(elf) != ELFCLASS64 || elf_getshdrnum(elf, &count) != 0 || elf_getshdrstrndx(elf, &names) != 0 ||
      count == 0 || count >= SHN_LORESERVE || names >= count)
    return false;
  plan.assign(count, {});
  bool anyCompressed = false;
  for (std::size_t i = 1; i < count; ++i) {
    Elf_Scn* section = elf_getscn(elf, i);
    GElf_Shdr header;
    if (!section || !gelf_getshdr(section, &header)) return false;
    TSectionPlan& entry = plan[i];
    std::memcpy(&entry.header, &header, sizeof entry.header);
    const char* name = elf_strptr(elf, names, header.sh_name);
    entry.copy = header.sh_type != SHT_NOBITS && (i == names || (name && keep(name)));
    if (!entry.copy) continue;
    if (header.sh_addralign > MaxSectionAlignment) return false;
    Elf_Data* data = elf_rawdata(section, nullptr);
    if (!data || (header.sh_size > 0 && !data->d_buf)) return false;
    entry.raw = static_cast<const std::uint8_t*>(data->d_buf);
    entry.rawSize = data->d_size;
    if (!(header.sh_flags & SHF_COMPRESSED)) continue;
    Elf64_Chdr chdr;
    if (entry.rawSize < sizeof chdr) return false;
    std::memcpy(&chdr, entry.raw, sizeof chdr);
    if (chdr.ch_type != ELFCOMPRESS_ZLIB || chdr.ch_size > MaxInflatedSection ||
        chdr.ch_addralign > MaxSectionAlignment)
      return false;
    entry.inflate = true;
    entry.header.sh_flags &= ~std::uint64_t(SHF_COMPRESSED);
    entry.header.sh_size = chdr.ch_size;
    entry.header.sh_addralign = chdr.ch_addralign;
    anyCompressed = true;
  }
  return anyCompressed;
}

bool Fill(libdeflate_decompressor* inflater, const TSectionPlan& entry, std::uint8_t* out) {
  if (!entry.inflate) {
    if (entry.rawSize) std::memcpy(out, entry.raw, entry.rawSize);
    return true;
  }
  std::size_t produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(inflater, entry.raw + sizeof(Elf64_Chdr), entry.rawSize - sizeof(Elf64_Chdr), out,
                                 entry.header.sh_size, &produced);
  return result == LIBDEFLATE_SUCCESS && produced == entry.header.sh_size;
}
}  // namespace

std::vector<std::uint8_t> InflatedDebugImage(Elf* elf, bool (*keep)(const char* name)) {
  std::vector<TSectionPlan> plan;
  std::size_t names = 0;
  if (!Plan(elf, keep, plan, names)) return {};
  GElf_Ehdr source;
  if (!gelf_getehdr(elf, &source)) return {};

  // The ELF header, each copied section at its alignment, then the section headers.
  std::size_t size = sizeof(Elf64_Ehdr);
  for (TSectionPlan& entry : plan) {
    if (!entry.copy) {
      if (entry.header.sh_type != SHT_NULL) entry.header.sh_type = SHT_NOBITS;
      entry.header.sh_offset = 0;
      continue;
    }
    size = AlignUp(size, entry.header.sh_addralign);
    entry.header.sh_offset = size;
    if (!entry.inflate) entry.header.sh_size = entry.rawSize;
    size += entry.header.sh_size;
  }
  // Sizes claimed by the file are not allocated past the bound (a crafted file could claim
  // many sections of a gibibyte each).
  if (size > MaxInflatedImage) return {};
  const std::size_t headers = AlignUp(size, alignof(Elf64_Shdr));
  std::vector<std::uint8_t> image;
  try {
    image.resize(headers + plan.size() * sizeof(Elf64_Shdr));
  } catch (const std::bad_alloc&) {
    return {};  // memory is short: the file is read as it is, section by section
  }

  std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return {};
  for (const TSectionPlan& entry : plan)
    if (entry.copy && !Fill(inflater.get(), entry, image.data() + entry.header.sh_offset)) return {};

  Elf64_Ehdr header;
  std::memcpy(&header, &source, sizeof header);
  header.e_phoff = 0;
  header.e_phnum = 0;
  header.e_phentsize = 0;
  header.e_shoff = headers;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(plan.size());
  header.e_shstrndx = static_cast<Elf64_Half>(names);
  std::memcpy(image.data(), &header, sizeof header);
  for (std::size_t i = 0; i < plan.size(); ++i)
    std::memcpy(image.data() + headers + i * sizeof(Elf64_Shdr), &plan[i].header, sizeof(Elf64_Shdr));
  return image;
}

}  // namespace dz
