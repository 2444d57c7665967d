#pragma once
// Rewriting a whole file so that a reader, or a process killed half-way, sees either the
// old contents or the new ones, never a cut-off file.
#include <string>

namespace dz {

// Writes `text` to a new file beside `path` and renames it over `path` (following a
// symbolic link, keeping the old file's permissions; a new file is the owner's only).
// When the folder takes no new file the file is rewritten in place, its space claimed
// first. On any failure the old contents stay whole, and std::runtime_error names the
// file and the reason.
void ReplaceFileContents(const std::string& path, const std::string& text);

}  // namespace dz
