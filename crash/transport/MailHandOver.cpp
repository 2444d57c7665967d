#include "transport/MailHandOver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/Folders.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// An attachment is copied whole; a larger file is not attached as a copy.
constexpr std::size_t kCopyLimit = std::size_t(1) << 31;

// A display name usable as one file name; empty when there is none.
std::string PlainFileName(const std::string& displayName) {
  const std::string name = FilePart(displayName);
  return name == "." || name == ".." ? std::string() : name;
}

void PruneOldHandOvers(const std::string& base) {
  std::error_code error;
  const auto limit = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    std::error_code e;
    if (entry.is_directory(e) && !entry.is_symlink(e) && entry.last_write_time(e) < limit)
      RemoveFolderTree(entry.path().string());
  }
}

// The base folder is used only when it is a real folder of this user that no one else
// may enter: a link or another user's folder there would let others see the report.
bool PrivateFolder(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::string MadeFolder(std::string pattern) { return ::mkdtemp(pattern.data()) ? pattern : std::string(); }
}  // namespace

std::string MailHandOverBase() {
  const std::string base = UserCacheFolder();
  return base.empty() ? base : base + "/mail";
}

bool TMailHandOver::Create() {
  if (!folder_.empty()) return true;
  const std::string base = MailHandOverBase();
  std::error_code error;
  if (!base.empty()) {
    std::filesystem::create_directories(base, error);
    ::chmod(base.c_str(), 0700);
  }
  if (!base.empty() && PrivateFolder(base)) {
    PruneOldHandOvers(base);
    folder_ = MadeFolder(base + "/XXXXXX");
  } else {
    // A folder made by mkdtemp in the (sticky) temporary folder is this user's alone.
    folder_ = MadeFolder(TemporaryFolder() + "dz-mail-XXXXXX");
  }
  return !folder_.empty();
}

std::string TMailHandOver::SubFolder() {
  if (!Create()) return {};
  const std::string sub = folder_ + "/" + std::to_string(++count_);
  return ::mkdir(sub.c_str(), 0700) == 0 ? sub : std::string();
}

std::string TMailHandOver::UnderName(const std::string& path, const std::string& displayName) {
  std::string name = PlainFileName(displayName);
  if (name.empty()) name = FilePart(path);
  if (name.empty()) return path;
  const std::string sub = SubFolder();
  if (sub.empty()) return path;
  const std::string target = sub + "/" + name;
  if (::link(path.c_str(), target.c_str()) == 0) return target;
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const int into = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool copied = from >= 0 && into >= 0 && CopyToNewFileAt(from, into, name, kCopyLimit);
  if (from >= 0) ::close(from);
  if (into >= 0) ::close(into);
  return copied ? target : path;
}

std::string TMailHandOver::NewFile(const std::string& name, const std::string& bytes) {
  const std::string sub = SubFolder();
  if (sub.empty()) return {};
  const int into = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (into < 0) return {};
  const bool written = WriteNewFileAt(into, name, bytes);
  ::close(into);
  return written ? sub + "/" + name : std::string();
}

void TMailHandOver::Discard() {
  if (!folder_.empty()) RemoveFolderTree(folder_);
  folder_.clear();
  count_ = 0;
}

}  // namespace dz
