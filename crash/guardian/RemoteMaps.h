#pragma once
// The mappings of another process, as /proc/PID/maps lists them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dz {

struct TRemoteMapping {
  std::uintptr_t start = 0, end = 0;
  std::uint64_t offset = 0;
  bool executable = false;
  std::string path;  // empty for anonymous memory; "[stack]", "[vdso]" and the like as listed
};

// Parses the text of a maps file; lines that do not read as a mapping are skipped.
std::vector<TRemoteMapping> ParseMaps(const std::string& text);
// The mappings of process `pid` in address order; empty when they cannot be read.
std::vector<TRemoteMapping> ReadRemoteMaps(pid_t pid);
// The mapping holding `address`, or null.
const TRemoteMapping* MappingAt(const std::vector<TRemoteMapping>& maps, std::uintptr_t address);

}  // namespace dz
