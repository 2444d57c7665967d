#pragma once
// The index of dpkg's database kept between runs in the user's cache folder. Building it
// reads every file list of the database (about 900 files, 9 MB); the cache holds only what
// the index keeps (about 4 000 loadable files and the installed packages), and is used
// while the database is unchanged (the modification times of its status file and of its
// file lists' folder, and the status file's size, make its key).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/PackageDatabase.h"

namespace dz {

struct TOwnedFile {
  std::string path;
  std::uint32_t package = 0;  // index into TPackageIndex::stems
};

struct TPackageIndex {
  std::vector<std::string> stems;  // list-file names without ".list": "bash", "libc6:amd64"
  std::unordered_map<std::string, std::vector<TOwnedFile>> byFileName;
  std::unordered_map<std::string, TPackageFacts> installed;  // by "name" and by "name:arch"
};

// The key of the database under `root` as it is now; empty when it cannot be read.
std::string PackageIndexKey(const std::string& root);
// $XDG_CACHE_HOME/DidaziZez/dpkg-index (~/.cache without the variable); empty without a home.
std::string DefaultPackageIndexCacheFile();
// The index from `file` when it is this user's own regular file (never through a link)
// made for `key`; false (and `index` untouched) otherwise or when it is damaged.
bool ReadPackageIndexCache(const std::string& file, const std::string& key, TPackageIndex& index);
// Writes `index` for `key` owner-only through a new file renamed over `file` (its
// folder made when missing); nothing when a text holds a tab or a line break.
void WritePackageIndexCache(const std::string& file, const std::string& key, const TPackageIndex& index);

}  // namespace dz
