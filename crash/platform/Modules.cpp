/*
 * Answers questions about the ELF objects mapped into this process, and about path strings.
 * LoadedModules walks the loader's list with dl_iterate_phdr and turns each object into a handle
 * (the page holding its lowest loadable segment) and a path. The name and handle lookups either
 * walk that list again or search a list passed in. ExecutablePath returns a path stored by
 * SetExecutablePath when there is one, else /proc/self/exe. The other helpers split or rewrite
 * path strings, or find the temporary folder.
 */
#include "platform/Modules.h"

#include <cstdlib>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace dz {

namespace {
std::string& ExecutablePathOverride() {
  static std::string& path = *new std::string;  // never destroyed: asked during exit too
  return path;
}

// This process's own file, whatever program it stands in for.
std::string OwnFilePath() {
  char buffer[PATH_MAX];
  // readlink does not end the text with a NUL, so the length comes from n; a failure (n of -1) or
  // an empty link gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

void SetExecutablePath(const std::string& path) { ExecutablePathOverride() = path; }

std::string ExecutablePath() {
  // An override set to an empty string counts as none, so the process's own file is used again.
  if (!ExecutablePathOverride().empty()) return ExecutablePathOverride();
  return OwnFilePath();
}

TModuleHandle ModuleHandleOf(const dl_phdr_info* info) {
  // All ones means no loadable segment has been seen yet. An object with none gets handle 0, and
  // Collect drops it.
  ElfW(Addr) lowest = ~ElfW(Addr)(0);
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == ~ElfW(Addr)(0)) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  // Rounds down to the page. For example, dlpi_addr 0x7f0000000000, lowest p_vaddr 0x1234 and a
  // 4096-byte page give 0x7f0000001234 & ~0xfff = 0x7f0000001000.
  return (info->dlpi_addr + lowest) & ~static_cast<ElfW(Addr)>(page - 1);
}

namespace {
int Collect(dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<TLoadedModule>*>(data);
  TLoadedModule m;
  m.handle = ModuleHandleOf(info);
  if (!m.handle) return 0;
  // The main program comes first with an empty name; the vDSO has no file at all.
  m.path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : (modules->empty() ? OwnFilePath() : "");
  if (!m.path.empty()) modules->push_back(m);
  // Returning 0 tells dl_iterate_phdr to go on to the next object.
  return 0;
}
}  // namespace

std::vector<TLoadedModule> LoadedModules() {
  std::vector<TLoadedModule> modules;
  dl_iterate_phdr(Collect, &modules);
  return modules;
}

TModuleHandle ModuleHandleByName(const std::string& name) {
  // Each call walks every loaded object again. Use the two-argument form to look up many names
  // against one list.
  return name.empty() ? 0 : ModuleHandleByName(name, LoadedModules());
}

TModuleHandle ModuleHandleByName(const std::string& name, const std::vector<TLoadedModule>& loaded) {
  if (name.empty()) return 0;
  for (const auto& m : loaded)
    if (m.path == name || FilePart(m.path) == name) return m.handle;
  return 0;
}

std::string ModuleFileName(TModuleHandle handle) {
  if (handle == 0) return {};
  for (const auto& m : LoadedModules())
    if (m.handle == handle) return m.path;
  return {};
}

TModuleHandle ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return 0;
  return reinterpret_cast<TModuleHandle>(info.dli_fbase);
}

TModuleHandle CrashReporterModuleHandle() {
  // Worked out once, on the first call, from an address inside this code. The function-local
  // static makes that first call thread-safe.
  static const TModuleHandle self = ModuleOfAddress(reinterpret_cast<const void*>(&CrashReporterModuleHandle));
  return self;
}

std::string FilePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // With no slash, the whole string is the file name: "c.so" gives "c.so".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder. So "/a.b/c" with ".txt" gives "/a.b/c.txt",
  // while "/a/c.so" gives "/a/c.txt". The extension passed in brings its own dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  // The folder is never empty here because of the /tmp fallback, so back() is valid.
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace dz
