#pragma once
// The mappings of another process, as /proc/PID/maps lists them.
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/ProcMaps.h"

namespace dz {

using TRemoteMapping = TMapping;

// The mappings of process `pid` in address order; empty when they cannot be read.
std::vector<TRemoteMapping> ReadRemoteMaps(pid_t pid);
// The mapping holding `address`, or null.
const TRemoteMapping* MappingAt(const std::vector<TRemoteMapping>& maps, std::uintptr_t address);

}  // namespace dz
