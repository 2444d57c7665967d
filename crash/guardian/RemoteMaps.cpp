/*
 * Reads /proc/PID/maps whole and hands the text to ParseMaps; MappingAt scans linearly, each
 * mapping's end exclusive.
 */
#include "guardian/RemoteMaps.h"

#include <fstream>
#include <iterator>
#include <string>

namespace dz {

std::vector<TRemoteMapping> ReadRemoteMaps(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  // A file that cannot be opened yields empty text, which parses to no mappings.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseMaps(text);
}

const TRemoteMapping* MappingAt(const std::vector<TRemoteMapping>& maps, std::uintptr_t address) {
  for (const TRemoteMapping& m : maps)
    if (address >= m.start && address < m.end) return &m;
  return nullptr;
}

}  // namespace dz
