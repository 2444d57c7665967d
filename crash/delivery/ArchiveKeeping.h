#pragma once
// Keeping the archive of a report that could not be delivered, so that it can be sent by
// hand: moved beside the log under the name it would have been sent under, with only the
// newest few kept.
#include <cstddef>
#include <string>
#include <vector>

namespace dz {

// Moves `archive` into `folder` as `name` (a file of that name is replaced; across file
// systems it is copied and the original removed), then keeps at most `keep` "*.zip" files
// in `folder`, deleting the names that sort first. The kept archive is owner-only (0600),
// unless it replaces a file of our own whose mode it then keeps. False when the archive
// could not be moved (nothing is deleted then).
bool KeepArchive(const std::string& archive, const std::string& folder, const std::string& name,
                 std::size_t keep = 10);

// Our own regular files of `folder` (not links) whose names end in ".zip", sorted by name.
std::vector<std::string> ZipFilesIn(const std::string& folder);

}  // namespace dz
