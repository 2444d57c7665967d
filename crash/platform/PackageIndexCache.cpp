#include "platform/PackageIndexCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/Folders.h"

namespace dz {

namespace {
constexpr std::string_view Magic = "DidaziZez dpkg index 1";
// 32 << 20 is 33,554,432 bytes (32 MiB).
constexpr std::size_t CacheLimit = 32 << 20;

std::string TimeOf(const struct stat& st) {
  // The nanoseconds are not zero-padded: 5 s and 7 ns give "5.7". Keys are only compared for
  // equality, so this is enough.
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The tab-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    // A line with no tab gives one field, and an empty line gives one empty field. So f[0] always
    // exists for the record checks below.
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// A tab or a line break inside a value would shift the fields or split the record when read back,
// so such values are never written.
bool Plain(const std::string& text) { return text.find_first_of("\t\n") == std::string::npos; }

void MakeFolders(const std::string& file) {
  // The search starts at 1 so that the leading '/' of an absolute path does not produce an empty
  // name. "/h/u/c/dpkg-index" makes "/h", "/h/u" and "/h/u/c", but never the file itself.
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
    ::mkdir(file.substr(0, slash).c_str(), 0700);  // an existing folder stays as it is
}
}  // namespace

std::string PackageIndexKey(const std::string& root) {
  struct stat status {}, info {};
  // When either file cannot be examined, the key is empty, and the caller then neither trusts nor
  // writes a cache.
  if (::stat((root + "/status").c_str(), &status) != 0 || ::stat((root + "/info").c_str(), &info) != 0) return {};
  return root + "\t" + TimeOf(status) + "\t" + std::to_string(status.st_size) + "\t" + TimeOf(info);
}

std::string DefaultPackageIndexCacheFile() {
  const std::string base = UserCacheFolder();
  return base.empty() ? base : base + "/dpkg-index";
}

bool ReadPackageIndexCache(const std::string& file, const std::string& key, TPackageIndex& index) {
  // This user's own regular file, never one reached through a link.
  struct stat st {};
  std::string text;
  if (::lstat(file.c_str(), &st) != 0 || st.st_uid != ::geteuid() ||
      ReadFileAt(AT_FDCWD, file, CacheLimit, text) != TFileRead::Read)
    return false;
  TPackageIndex read;
  std::size_t start = 0;
  const auto nextLine = [&](std::string_view& line) {
    if (start >= text.size()) return false;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // a cut file: its last line has no end
    line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    return true;
  };
  std::string_view line;
  // The key includes the root path, so a cache written for another database root never matches.
  if (!nextLine(line) || line != Magic || !nextLine(line) || line != key) return false;
  while (nextLine(line)) {
    const std::vector<std::string_view> f = Fields(line);
    if (f[0] == "P" && f.size() == 2) {
      read.stems.emplace_back(f[1]);
    } else if (f[0] == "F" && f.size() == 4) {
      const unsigned long package = std::strtoul(std::string(f[3]).c_str(), nullptr, 10);
      // An F line may only name a stem already read, so every P line must come before the F lines
      // that use it.
      if (package >= read.stems.size()) return false;
      read.byFileName[std::string(f[1])].push_back({std::string(f[2]), static_cast<std::uint32_t>(package)});
    } else if (f[0] == "I" && f.size() == 5) {
      read.installed[std::string(f[1])] = {std::string(f[2]), std::string(f[3]), std::string(f[4])};
    } else if (f[0] == "E" && f.size() == 1 && start == text.size()) {
      // The caller's index is replaced only here, so every rejection above leaves it as it was.
      index = std::move(read);
      return true;
    } else {
      return false;
    }
  }
  return false;  // no end mark: cut short
}

void WritePackageIndexCache(const std::string& file, const std::string& key, const TPackageIndex& index) {
  if (file.empty() || key.empty()) return;
  std::string text = std::string(Magic) + "\n" + key + "\n";
  for (const std::string& stem : index.stems) {
    // One unwritable value gives up the whole write, leaving any earlier cache file in place.
    if (!Plain(stem)) return;
    text += "P\t" + stem + "\n";
  }
  for (const auto& [name, owners] : index.byFileName)
    for (const TOwnedFile& owner : owners) {
      if (!Plain(name) || !Plain(owner.path)) return;
      text += "F\t" + name + "\t" + owner.path + "\t" + std::to_string(owner.package) + "\n";
    }
  for (const auto& [name, facts] : index.installed) {
    if (!Plain(name) || !Plain(facts.Name) || !Plain(facts.Version) || !Plain(facts.Synopsis)) return;
    text += "I\t" + name + "\t" + facts.Name + "\t" + facts.Version + "\t" + facts.Synopsis + "\n";
  }
  text += "E\n";
  MakeFolders(file);
  // The process id in the name keeps two processes writing at once from sharing a temporary file.
  // O_EXCL and O_NOFOLLOW refuse any file already under that name, including a link.
  const std::string temporary = file + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  for (ssize_t n; done < text.size() && (n = ::write(fd, text.data() + done, text.size() - done)) > 0;)
    done += static_cast<std::size_t>(n);
  const bool whole = done == text.size() && ::close(fd) == 0;
  // The rename swaps the finished file in whole, so readers see either the old cache or the new
  // one. On any failure the temporary file is removed.
  if (!whole || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace dz
