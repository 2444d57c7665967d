#pragma once
// The mappings of a process as its /proc/PID/maps lists them, one a line:
// "start-end perms offset dev inode   path", the path absent for anonymous memory and
// taken to the line's end (it may hold spaces, and a deleted file's " (deleted)").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

struct TMapping {
  std::uint64_t start = 0, end = 0;  // [start, end)
  std::uint64_t offset = 0;          // in the mapped file
  std::string permissions;           // as listed: "r-xp" and the like
  std::string path;                  // empty for anonymous memory; "[stack]", "[vdso]" and the like as listed
  bool Readable() const { return !permissions.empty() && permissions[0] == 'r'; }
};

// The mappings of a maps text in the order listed; lines that do not read as a mapping
// (an end not above its start among them) are skipped.
std::vector<TMapping> ParseMaps(std::string_view text);

}  // namespace dz
