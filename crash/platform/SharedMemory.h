#pragma once
// Named POSIX shared-memory blocks (/dev/shm), whole-block writes and reads. /dev/shm is
// shared by every user, so only a block that this user made and nobody else may open is
// trusted: another user could have made one of the same name first.
#include <optional>
#include <string>
#include <vector>

namespace dz {

// Creates the block `name` (without the leading "/") afresh with `bytes`, open to this
// user only. An earlier object of that name that belongs to this user is removed first;
// one of another user is left alone and nothing is written (`refusal` says why).
bool WriteSharedBlock(const std::string& name, const std::string& bytes, std::string* refusal = nullptr);
// The whole block. Nothing when it does not exist, or when it is not a private block of
// this user (another owner, open to the group or others, not a plain object); `refusal`
// says why in that case.
std::optional<std::string> ReadSharedBlock(const std::string& name, std::string* refusal = nullptr);
// Removes the block when it belongs to this user.
void RemoveSharedBlock(const std::string& name);
// The names of the blocks that exist.
std::vector<std::string> SharedBlockNames();

}  // namespace dz
