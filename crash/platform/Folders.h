#pragma once
// Small folder operations the reporter's temporary and queue folders need.
#include <string>

namespace dz {

// Deletes the files directly inside `folder` and then the folder; sub-folders and
// symbolic links to folders are not followed (a link is removed as a file).
void RemoveFolderTree(const std::string& folder);

}  // namespace dz
