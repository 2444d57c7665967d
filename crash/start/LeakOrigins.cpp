#include "start/LeakOrigins.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "capture/modules/AddressResolver.h"

namespace dz {

namespace {
// The C library and the C++ run time: their allocation functions (operator new, strdup,
// the stdio buffers ...) ask for blocks on their callers' behalf.
bool AllocatorLibrary(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  return std::strncmp(name, "libc.so", 7) == 0 || std::strncmp(name, "libstdc++.so", 12) == 0;
}

int AddCodeSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto* ranges = static_cast<std::vector<std::pair<std::pair<std::uintptr_t, std::uintptr_t>, bool>>*>(data);
  const bool allocator = info->dlpi_name && AllocatorLibrary(info->dlpi_name);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    ranges->push_back({{start, start + segment.p_memsz}, allocator});
  }
  return 0;
}

// Code of the C++ standard library's templates, inlined into its caller or instantiated in
// the caller's module: a block it asks for is its caller's.
bool StandardTemplate(const TStackEntry& e) {
  const std::string& c = e.ClassText;
  return c == "std" || c.rfind("std::", 0) == 0 || c.rfind("__gnu_cxx", 0) == 0 ||
         e.RoutineText.rfind("operator new", 0) == 0;
}

// Code of the program: its executable, or a module carrying the crash reporter's data.
// Libraries may have lines too (from their separate debug files), yet their blocks are
// their own business.
bool ProgramCode(const TStackEntry& e) {
  return e.Module && e.SourceLine && !IsCrashReporterCode(e.CodeAddress) &&
         (e.Module->ModuleKind == TModuleKind::Program || e.Module->DebugData);
}
}  // namespace

TLeakOrigins::TLeakOrigins() {
  std::vector<std::pair<std::pair<std::uintptr_t, std::uintptr_t>, bool>> found;
  dl_iterate_phdr(AddCodeSegments, &found);
  for (const auto& [range, allocator] : found) code_.push_back({range.first, range.second, allocator});
  std::sort(code_.begin(), code_.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
  // A wrapper such as aligned_alloc may call another entry, leaving its own frame.
  for (const char* name : {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign", "valloc",
                           "pvalloc", "reallocarray"}) {
    Dl_info info{};
    ElfW(Sym)* symbol = nullptr;
    void* entry = dlsym(RTLD_DEFAULT, name);
    if (!entry || !IsCrashReporterCode(reinterpret_cast<std::uintptr_t>(entry)) ||
        !dladdr1(entry, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) || !symbol)
      continue;
    const auto start = reinterpret_cast<std::uintptr_t>(entry);
    entries_.push_back({start, start + symbol->st_size, true});
  }
}

const TLeakOrigins::TRange* TLeakOrigins::RangeOf(std::uintptr_t address) const {
  auto after = std::upper_bound(code_.begin(), code_.end(), address,
                                [](std::uintptr_t a, const TRange& r) { return a < r.Start; });
  if (after == code_.begin()) return nullptr;
  const TRange& r = *(after - 1);
  return address < r.End ? &r : nullptr;
}

bool TLeakOrigins::InCode(std::uintptr_t address, std::size_t size) const {
  const TRange* r = RangeOf(address);
  return r && size <= r->End - address;
}

bool TLeakOrigins::InAllocator(std::uintptr_t address) const {
  for (const TRange& e : entries_)
    if (address >= e.Start && address < e.End) return true;
  const TRange* r = RangeOf(address);
  return r && r->Allocator;
}

TLeakOrigins::TSiteKind TLeakOrigins::KindOf(std::uintptr_t site) {
  if (auto known = kinds_.find(site); known != kinds_.end()) return known->second;
  TModulesResolver resolver;
  std::vector<TStackEntry> levels;
  resolver.ResolveFrame(site, 0, false, true, levels);
  // The innermost level that is not a template decides: a template inlined into the
  // program's code is the program's asking.
  TSiteKind kind = TSiteKind::StandardTemplate;
  for (const TStackEntry& e : levels)
    if (!StandardTemplate(e)) {
      kind = ProgramCode(e) ? TSiteKind::Program : TSiteKind::Other;
      break;
    }
  kinds_.emplace(site, kind);
  return kind;
}

bool TLeakOrigins::FromProgram(const std::uintptr_t (&sites)[LeakCallSites]) {
  for (const std::uintptr_t site : sites) {
    if (!site) return false;
    const TSiteKind kind = KindOf(site);
    if (kind != TSiteKind::StandardTemplate) return kind == TSiteKind::Program;
  }
  return false;
}

std::vector<TStackEntry> TLeakOrigins::ProgramStack(const std::uintptr_t (&sites)[LeakCallSites]) {
  if (!FromProgram(sites)) return {};
  TModulesResolver resolver;
  std::vector<TStackEntry> kept;
  std::vector<TStackEntry> levels;
  bool asked = false;
  for (const std::uintptr_t site : sites) {
    if (!site) break;
    resolver.ResolveFrame(site, 0, false, true, levels);
    for (TStackEntry& e : levels) {
      asked = asked || !StandardTemplate(e);
      if (asked && e.Kind >= TEntryKind::RoutineOnly) kept.push_back(std::move(e));
    }
  }
  return kept;
}

}  // namespace dz
