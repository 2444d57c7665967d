/*
 * Finds the file holding a module's DWARF: the module itself when it has .debug_info, else a
 * separate file by build id, else by debug link with a matching CRC. The search roots are shared,
 * lock-guarded state that callers copy before use.
 */
#include "capture/modules/debuginfo/DebugFileLocator.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/Modules.h"

namespace dz {

namespace {
std::mutex& RootsLock() {
  // Allocated and never freed, so the lock and roots outlive static destruction and stay usable
  // during exit.
  static std::mutex& lock = *new std::mutex;
  return lock;
}
std::vector<std::string>& Roots() {
  static std::vector<std::string>& roots = *new std::vector<std::string>{"/usr/lib/debug"};
  return roots;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Same device and inode, so a debug link that leads back to the module itself is refused.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ByBuildId(const TElfSections& module) {
  const std::string id = module.BuildId();
  if (id.size() < 4) return {};
  for (const std::string& root : DebugFileRoots()) {
    // The first two id characters name the folder, so id "ab12cd" gives
    // ROOT/.build-id/ab/12cd.debug.
    const std::string path = root + "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    if (IsFile(path)) return path;
  }
  return {};
}

std::string ByDebugLink(const TElfSections& module) {
  std::string name;
  std::uint32_t crc = 0;
  if (!module.DebugLink(name, crc)) return {};
  const std::string folder = FolderPart(module.Path());
  std::vector<std::string> candidates{folder + name, folder + ".debug/" + name};
  for (const std::string& root : DebugFileRoots()) candidates.push_back(root + folder + name);
  for (const std::string& path : candidates) {
    std::uint32_t actual = 0;
    // A candidate is taken only when its CRC equals the link's.
    if (IsFile(path) && !SameFile(path, module.Path()) && FileCrc32(path, actual) && actual == crc) return path;
  }
  return {};
}
}  // namespace

void SetDebugFileRoots(std::vector<std::string> roots) {
  std::lock_guard<std::mutex> hold(RootsLock());
  Roots() = std::move(roots);
}

std::vector<std::string> DebugFileRoots() {
  std::lock_guard<std::mutex> hold(RootsLock());
  return Roots();
}

std::string LocateDwarfFile(const TElfSections& module) {
  if (module.HasSection(".debug_info")) return module.Path();
  if (std::string path = ByBuildId(module); !path.empty()) return path;
  return ByDebugLink(module);
}

}  // namespace dz
