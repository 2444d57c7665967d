#pragma once
// Which installed package a program or shared library came from, from dpkg's database:
// the file lists (info/*.list) and the status file. Only the files that can be a
// module or a process image (shared objects, and files in bin, sbin and libexec
// folders) are indexed; the index is read once, on the first question, and kept, and
// kept between runs in the user's cache folder while the database is unchanged.
#include <optional>
#include <string>

namespace dz {

struct TPackageFacts {
  std::string Name;
  std::string Version;
  std::string Synopsis;  // the first line of its description
};

// The installed package that owns `path` (compared by real path, so /lib and /usr/lib
// name the same file); nothing when no package owns it or there is no dpkg database.
std::optional<TPackageFacts> PackageOwning(const std::string& path);

// Reads the database under `root` instead of /var/lib/dpkg and forgets the index; its
// index is kept between runs in `cacheFile` (none when empty).
void SetPackageDatabaseRoot(const std::string& root, const std::string& cacheFile = "");

}  // namespace dz
