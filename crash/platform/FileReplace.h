#pragma once
// Rewriting a whole file so that a reader, or a process killed half-way, sees either the
// old contents or the new ones, never a cut-off file.
#include <string>

namespace dz {

// Writes `text` to a new file beside `path` and renames it over `path` (following a
// symbolic link, keeping the old file's permissions). When the folder takes no new file
// the file is rewritten in place. Throws std::runtime_error naming the file and reason.
void ReplaceFileContents(const std::string& path, const std::string& text);

}  // namespace dz
