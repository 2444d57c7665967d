#pragma once
// Small folder operations the reporter's temporary and queue folders need. None of them
// ever follows a symbolic link: such folders may lie where others can write.
#include <cstddef>
#include <functional>
#include <string>

namespace dz {

// The reporter's folder in the user's cache: $XDG_CACHE_HOME (else ~/.cache) plus
// "/DidaziZez"; empty when neither names a folder.
std::string UserCacheFolder();

// Deletes `folder` with everything below it. Sub-folders are descended only when they
// are real folders; a symbolic link, inside or as `folder` itself, is removed as a link
// and never followed, so nothing outside the tree is touched.
void RemoveFolderTree(const std::string& folder);

// The same for the entry `name` of the folder open as `parent` (a descriptor of a
// folder); `name` is one path component.
void RemoveFolderTreeAt(int parent, const std::string& name);

// Opens for reading the entry `name` of the folder open as `folder` (AT_FDCWD: a path)
// when it is a regular file of at most `cap` bytes; a link is not followed and nothing
// else is opened (a pipe would hold the reader). -1 otherwise.
int OpenRegularFileAt(int folder, const std::string& name, std::size_t cap);

enum class TFileRead { Read, Absent, Refused };
// Reads such a file whole into `bytes`. Absent when there is no entry of that name,
// Refused when it is a link, a file of another kind, larger than `cap` or unreadable.
TFileRead ReadFileAt(int folder, const std::string& name, std::size_t cap, std::string& bytes);

// Creates the new file `name` in the folder open as `folder` owner-only (0600 whatever
// the umask), never through a link, writes `bytes` and syncs it to disk. False when the
// name is taken or the write fails (a file begun is removed again).
bool WriteNewFileAt(int folder, const std::string& name, const std::string& bytes);
// The same with the contents of the file open as `from`, which may hold at most `cap`
// bytes (else false).
bool CopyToNewFileAt(int from, int folder, const std::string& name, std::size_t cap);

// Writes the file `name` of the folder `folderPath` owner-only (0600 whatever the umask),
// never through a link: `write` fills a new hidden file of the folder, which then takes
// the name, replacing a file of that name (a link of that name is replaced, never
// followed). The file is not synced: a crash's dump is no journal. False when the folder
// cannot be opened, the file cannot be made or `write` fails; nothing is left behind then.
bool ReplaceOwnerOnlyFile(const std::string& folderPath, const std::string& name,
                          const std::function<bool(int file)>& write);
// The same with `bytes` as the file's contents.
bool ReplaceOwnerOnlyFile(const std::string& folderPath, const std::string& name, const std::string& bytes);

}  // namespace dz
