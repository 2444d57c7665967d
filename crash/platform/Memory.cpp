/*
 * Reads this process's memory without faulting, looks up mappings in /proc/self/maps, overwrites
 * code pages and reserves executable blocks within rel32 reach of an address. Mappings parses the
 * maps file into start, end and protection, and MappingIn searches such a list. Each lookup, write
 * and allocation works from a fresh reading, except WriteCodeAll, which shares one reading among
 * all its writes. Reads go through process_vm_readv on the process's own id, which reports an
 * unmapped address as a failure instead of a signal.
 */
#include "platform/Memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace dz {

namespace {
std::uintptr_t PageSize() {
  // Read once and kept; the page rounding below masks with size minus one, so it relies on a power
  // of two.
  static const std::uintptr_t size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

struct Mapping {
  std::uintptr_t start, end;
  int protection;
};

std::vector<Mapping> Mappings() {
  std::vector<Mapping> maps;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return maps;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    // "start-end perms ...", parsed by hand: a program has hundreds of mappings.
    char* cursor = line;
    const unsigned long start = std::strtoul(cursor, &cursor, 16);
    if (*cursor != '-') continue;
    const unsigned long end = std::strtoul(cursor + 1, &cursor, 16);
    if (*cursor != ' ' || std::strlen(cursor) < 4) continue;
    const char* perms = cursor + 1;
    // Only the first three permission letters count; the fourth, private or shared, is ignored.
    int prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
    maps.push_back({start, end, prot});
  }
  std::fclose(f);
  return maps;
}
}  // namespace

namespace {
// The mapping holding `address` in a list read before.
std::optional<Mapping> MappingIn(const std::vector<Mapping>& maps, std::uintptr_t address) {
  for (const Mapping& m : maps)
    if (address >= m.start && address < m.end) return m;
  return std::nullopt;
}

std::optional<Mapping> MappingOf(std::uintptr_t address) { return MappingIn(Mappings(), address); }
}  // namespace

std::uintptr_t MappingEnd(std::uintptr_t address) {
  const std::optional<Mapping> m = MappingOf(address);
  return m ? m->end : 0;
}

bool ReadMemory(const void* address, void* destination, std::size_t size) {
  if (size == 0) return true;
  iovec local{destination, size};
  iovec remote{const_cast<void*>(address), size};
  // A partial read counts as a failure, so a range running off the end of a mapping yields false.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool IsReadable(const void* address, std::size_t size) {
  // Checked 256 bytes at a time into a stack buffer, so any size is tested without allocating.
  unsigned char buffer[256];
  const auto* p = static_cast<const unsigned char*>(address);
  while (size > 0) {
    const std::size_t n = size < sizeof buffer ? size : sizeof buffer;
    if (!ReadMemory(p, buffer, n)) return false;
    p += n;
    size -= n;
  }
  return true;
}

int PageProtection(const void* address) {
  const std::optional<Mapping> m = MappingOf(reinterpret_cast<std::uintptr_t>(address));
  return m ? m->protection : -1;
}

namespace {
// Writes over code or read-only data: each page made writable for the copy, then given
// its protection back (as `maps` had it).
bool WriteWith(const std::vector<Mapping>& maps, void* address, const void* source, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(PageSize() - 1);
  // With 4096-byte pages, 10 bytes at 0x1FFA span 0x1000 to 0x3000: two pages, each restored
  // separately.
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + size + PageSize() - 1) & ~(PageSize() - 1);
  std::vector<std::pair<std::uintptr_t, int>> previous;
  for (std::uintptr_t page = start; page < end; page += PageSize()) {
    const std::optional<Mapping> m = MappingIn(maps, page);
    // Every page is looked up before any protection changes, so a range that leaves the listed
    // mappings alters nothing.
    if (!m) return false;
    const int prot = m->protection;
    previous.emplace_back(page, prot);
  }
  // Pages already writable are left alone; the others get read and write added to what they had.
  for (const auto& [page, prot] : previous)
    if (!(prot & PROT_WRITE) && mprotect(reinterpret_cast<void*>(page), PageSize(), prot | PROT_READ | PROT_WRITE) != 0)
      return false;
  std::memcpy(address, source, size);
  for (const auto& [page, prot] : previous)
    if (!(prot & PROT_WRITE)) mprotect(reinterpret_cast<void*>(page), PageSize(), prot);
  // The copied bytes may be instructions, so the instruction cache over them is cleared before
  // they run.
  __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + size);
  return true;
}
}  // namespace

bool WriteCode(void* address, const void* source, std::size_t size) {
  return WriteWith(Mappings(), address, source, size);
}

std::size_t WriteCodeAll(const std::vector<TCodeWrite>& writes, bool passOverFailures) {
  if (writes.empty()) return 0;
  const std::vector<Mapping> maps = Mappings();
  std::size_t done = 0;
  for (const TCodeWrite& w : writes) {
    // Every write consults the same listing, taken before the first write.
    if (WriteWith(maps, w.address, w.source, w.size)) ++done;
    else if (!passOverFailures) break;
  }
  return done;
}

bool WithinRel32(const void* from, const void* to) {
  const auto d = reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
  // Displacements within 4096 bytes of either int32 limit are refused as well.
  return d >= INT32_MIN + 4096 && d <= INT32_MAX - 4096;
}

void* AllocateCode(const void* near, std::size_t size) {
  const int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (!near) {
    void* p = mmap(nullptr, size, prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  const auto target = reinterpret_cast<std::uintptr_t>(near);
  const std::uintptr_t reach = 0x7FF00000u;  // a little under 2 GiB
  // The search never goes below sixteen pages, the same floor that starts the first gap.
  const std::uintptr_t low = target > reach ? target - reach : PageSize() * 16;
  const std::uintptr_t high = target + reach;
  const std::uintptr_t length = (size + PageSize() - 1) & ~(PageSize() - 1);
  // The free place closest to the target among the gaps between mappings.
  std::vector<Mapping> maps = Mappings();
  std::uintptr_t best = 0, bestDistance = ~std::uintptr_t(0);
  std::uintptr_t gapStart = PageSize() * 16;
  // The extra pass, with i equal to the count, covers the gap after the last mapping, up to high.
  // The maps file lists mappings in ascending order, so gapStart, the end of the highest mapping
  // seen so far, marks where each gap begins.
  for (std::size_t i = 0; i <= maps.size(); ++i) {
    const std::uintptr_t gapEnd = i < maps.size() ? maps[i].start : high;
    const std::uintptr_t from = gapStart > low ? gapStart : low;
    const std::uintptr_t to = gapEnd < high ? gapEnd : high;
    if (i < maps.size() && maps[i].end > gapStart) gapStart = maps[i].end;
    if (to <= from || to - from < length) continue;
    // The target is clamped into the gap and rounded down to a page. For a gap from 0x50000000 to
    // 0x60000000, length 0x2000 and target 0x50001234, the candidate is 0x50001000, at distance
    // 0x234.
    std::uintptr_t candidate = target < from ? from : target > to - length ? to - length : target;
    candidate &= ~(PageSize() - 1);
    if (candidate < from) candidate += PageSize();
    if (candidate + length > to) continue;
    const std::uintptr_t distance = candidate > target ? candidate - target : target - candidate;
    if (distance < bestDistance) best = candidate, bestDistance = distance;
  }
  if (!best) return nullptr;
  // MAP_FIXED_NOREPLACE fails rather than overwrite a mapping made since the listing was read.
  void* p = mmap(reinterpret_cast<void*>(best), length, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != reinterpret_cast<void*>(best)) {  // an old kernel took it only as a hint
    munmap(p, length);
    return nullptr;
  }
  return p;
}

void FreeCode(void* block, std::size_t size) {
  // A null block, as AllocateCode returns on failure, is passed over.
  if (block) munmap(block, size);
}

}  // namespace dz
