#pragma once
// Named POSIX shared-memory blocks (/dev/shm), whole-block writes and reads.
#include <optional>
#include <string>
#include <vector>

namespace dz {

// Creates or replaces the block `name` (without the leading "/") with `bytes`.
bool WriteSharedBlock(const std::string& name, const std::string& bytes);
// The whole block; nothing when it does not exist.
std::optional<std::string> ReadSharedBlock(const std::string& name);
void RemoveSharedBlock(const std::string& name);
// The names of the blocks that exist.
std::vector<std::string> SharedBlockNames();

}  // namespace dz
