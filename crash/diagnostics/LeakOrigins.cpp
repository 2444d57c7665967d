#include "diagnostics/LeakOrigins.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "capture/modules/AddressResolver.h"

namespace dz {

namespace {
int AddCodeSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto* ranges = static_cast<std::vector<std::pair<std::uintptr_t, std::uintptr_t>>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    ranges->push_back({start, start + segment.p_memsz});
  }
  return 0;
}

// The allocation functions proper: this layer's entries (a wrapper such as aligned_alloc
// may call another, leaving its own frame), the C library's own and the C++ run time's
// operator new. Their frames lead a recorded stack.
struct TEntrySet {
  const char* Library;  // null: this program's exports
  std::initializer_list<const char*> Names;
};
const TEntrySet AllocationEntries[] = {
    {nullptr, {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign", "valloc", "pvalloc",
               "reallocarray"}},
    {"libc.so.6", {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign", "valloc", "pvalloc",
                   "reallocarray", "__libc_malloc", "__libc_calloc", "__libc_realloc", "__libc_memalign"}},
    {"libstdc++.so.6", {"_Znwm", "_Znam", "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t", "_ZnwmSt11align_val_t",
                        "_ZnamSt11align_val_t", "_ZnwmSt11align_val_tRKSt9nothrow_t",
                        "_ZnamSt11align_val_tRKSt9nothrow_t"}},
};

// The C library's functions that hand the memory they ask for to their caller (which
// must release it): their frames are the caller's asking. Any other of its frames is the
// library asking for itself (time-zone data, stdio buffers of the standard streams,
// name-service caches ...).
constexpr const char* ForTheCaller[] = {
    "strdup", "__strdup", "strndup", "__strndup", "wcsdup", "asprintf", "__asprintf", "___asprintf", "vasprintf",
    "__vasprintf", "__vasprintf_internal", "_IO_str_overflow", "getline", "getdelim", "__getdelim", "_IO_getdelim",
    "fopen", "fopen64", "_IO_new_fopen", "__fopen_internal", "fdopen", "_IO_new_fdopen", "freopen", "freopen64",
    "open_memstream", "fmemopen", "__opendir", "opendir", "__alloc_dir", "fdopendir", "realpath", "__realpath",
    "canonicalize_file_name", "get_current_dir_name", "getcwd", "__getcwd", "scandir", "scandir64", "tempnam",
    "backtrace_symbols", "newlocale", "__newlocale", "duplocale", "__duplocale",
};

// A routine's own name, without the distance from a symbol or a note of inlining.
std::string BareName(const std::string& routine) {
  std::string name = routine.substr(0, routine.find(" ("));
  return name.substr(0, name.find("+0x"));
}

bool ModuleNamed(const TStackEntry& e, const char* prefix) {
  if (!e.Module) return false;
  const std::string& file = e.Module->FileName;
  const std::size_t slash = file.rfind('/');
  return file.compare(slash == std::string::npos ? 0 : slash + 1, std::strlen(prefix), prefix) == 0;
}

// Code of the C++ standard library's templates, inlined into its caller or instantiated in
// the caller's module: a block it asks for is its caller's.
bool StandardTemplate(const TStackEntry& e) {
  const std::string& c = e.ClassText;
  return c == "std" || c.rfind("std::", 0) == 0 || c.rfind("__gnu_cxx", 0) == 0 ||
         e.RoutineText.rfind("operator new", 0) == 0;
}

// A frame that asks on its caller's behalf: a standard template, or one of the C
// library's functions that return their memory.
bool AsksForCaller(const TStackEntry& e) {
  if (StandardTemplate(e)) return true;
  if (!ModuleNamed(e, "libc.so")) return false;
  const std::string name = BareName(e.RoutineText);
  for (const char* known : ForTheCaller)
    if (name == known) return true;
  return false;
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
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> found;
  dl_iterate_phdr(AddCodeSegments, &found);
  for (const auto& [start, end] : found) code_.push_back({start, end});
  std::sort(code_.begin(), code_.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
  for (const TEntrySet& set : AllocationEntries) {
    void* library = set.Library ? dlopen(set.Library, RTLD_LAZY | RTLD_NOLOAD) : RTLD_DEFAULT;
    if (!library) continue;
    for (const char* name : set.Names) {
      Dl_info info{};
      ElfW(Sym)* symbol = nullptr;
      void* entry = dlsym(library, name);
      // This program's exports count only where they are this layer's own.
      if (!entry || (!set.Library && !IsCrashReporterCode(reinterpret_cast<std::uintptr_t>(entry))) ||
          !dladdr1(entry, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) || !symbol)
        continue;
      const auto start = reinterpret_cast<std::uintptr_t>(entry);
      entries_.push_back({start, start + (symbol->st_size ? symbol->st_size : 1)});
    }
    if (set.Library) dlclose(library);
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
  return false;
}

TLeakOrigins::TSiteKind TLeakOrigins::KindOf(std::uintptr_t site) {
  if (auto known = kinds_.find(site); known != kinds_.end()) return known->second;
  TModulesResolver resolver;
  std::vector<TStackEntry> levels;
  resolver.ResolveFrame(site, 0, false, true, levels);
  // The innermost level that does not ask for its caller decides: a template inlined into
  // the program's code is the program's asking.
  TSiteKind kind = TSiteKind::StandardTemplate;
  for (const TStackEntry& e : levels)
    if (!AsksForCaller(e)) {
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
      asked = asked || !AsksForCaller(e);
      if (asked && e.Kind >= TEntryKind::RoutineOnly) kept.push_back(std::move(e));
    }
  }
  return kept;
}

}  // namespace dz
