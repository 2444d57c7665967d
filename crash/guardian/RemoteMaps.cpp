#include "guardian/RemoteMaps.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dz {

std::vector<TRemoteMapping> ParseMaps(const std::string& text) {
  std::vector<TRemoteMapping> maps;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long start = 0, end = 0, offset = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &pathAt) < 4 ||
        end <= start)
      continue;
    TRemoteMapping m;
    m.start = static_cast<std::uintptr_t>(start);
    m.end = static_cast<std::uintptr_t>(end);
    m.offset = offset;
    m.executable = perms[2] == 'x';
    if (pathAt > 0 && static_cast<std::size_t>(pathAt) < line.size()) m.path = line.substr(static_cast<std::size_t>(pathAt));
    maps.push_back(std::move(m));
  }
  return maps;
}

std::vector<TRemoteMapping> ReadRemoteMaps(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseMaps(text);
}

const TRemoteMapping* MappingAt(const std::vector<TRemoteMapping>& maps, std::uintptr_t address) {
  for (const TRemoteMapping& m : maps)
    if (address >= m.start && address < m.end) return &m;
  return nullptr;
}

}  // namespace dz
