/*
 * Works out the full name of a module's log file and checks that it can be used.
 * ComposeLogFileName builds the name from the module file and the LogFilePath option, then creates
 * its folder. It then hands the name to UsableLogPath, which tests the expanded path and otherwise
 * tries the same file name under UserDataFolder. The computer name is added only after that test.
 */
#include "capture/options/LogFileName.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "capture/options/ExpandVariables.h"
#include "platform/Modules.h"
#include "platform/Text.h"

namespace dz {

namespace {
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void RemoveAll(std::string& s, const std::string& part) {
  // Each search starts again from the beginning, so every occurrence goes: "App.vshost.exe"
  // becomes "App.exe".
  for (std::size_t at; (at = s.find(part)) != std::string::npos;) s.erase(at, part.size());
}

void CreateFolder(const std::string& folder) {
  if (folder.empty()) return;
  // Errors are ignored here; a folder that could not be made shows up when the file is tested.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Used only when HOME is unset or empty. If there is no password entry either, the result is
  // "/".
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string InsertBeforeExtension(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot counts as an extension only after the last slash: "/x/app.dzl" gives "/x/app_PC.dzl",
  // but "/logs.d/app" gives "/logs.d/app_PC".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + text;
  return path.substr(0, dot) + text + path.substr(dot);
}
}  // namespace

// An existing file is opened for writing; for a missing one a probe file of this process
// is made beside it and removed. The file's own name is never created and removed here:
// another program may put its log there in between, and removing it would lose that log.
bool CanWriteFile(const std::string& fileName) {
  int fd = open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // Any failure other than a missing file, such as a permission error, ends the test without a
  // probe.
  if (errno != ENOENT) return false;
  const std::string probe = fileName + ".probe-" + std::to_string(getpid());
  // O_EXCL and O_NOFOLLOW mean an existing file or link with the probe's name is never opened. The
  // process id keeps the probes of concurrent processes apart.
  fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool CanReadFile(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string UsableLogPath(const std::string& path, bool subFolder, bool readOnly) {
  const std::string expanded = ExpandVariables(path);
  const auto usable = [readOnly](const std::string& name) { return readOnly ? CanReadFile(name) : CanWriteFile(name); };
  if (usable(expanded)) return expanded;
  const std::string moved = FallbackLogPath(expanded, subFolder, !readOnly);  // a reader makes no folder
  // If the fallback fails too, the expanded original is returned.
  return usable(moved) ? moved : expanded;
}

std::string FallbackLogPath(const std::string& fileName, bool subFolder, bool create) {
  std::string folder = UserDataFolder();
  if (subFolder) folder += "/" + ChangeFileExt(FilePart(ExecutablePath()), "");
  if (create) CreateFolder(folder);
  return folder + "/" + FilePart(fileName);
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string base = xdg && *xdg ? xdg : HomeFolder() + "/.local/share";
  return base + "/DidaziZez";
}

std::string SanitisedComputerName(const std::string& name) {
  // substr also copes with names shorter than 15 characters.
  std::string out = name.substr(0, 15);
  for (char& c : out)
    if (std::string("\"*/:<>?\\|").find(c) != std::string::npos) c = '_';
  return out;
}

std::string SanitisedComputerName() {
  char host[256] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays terminated. If
  // gethostname fails, the inserted part is only "_".
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return SanitisedComputerName(host);
}

std::string ComposeLogFileName(const TLogNameRequest& request) {
  std::string name = request.moduleFileName;
  if (request.ownerIsDefault) RemoveAll(name, ".vshost");
  name = ChangeFileExt(name, LogExtension);

  std::string result;
  // The extension is compared in lower case, so "Crash.DZL" also counts as a file name.
  if (!EndsWith(AsciiLower(request.logFilePath), LogExtension)) {
    std::string folder = request.logFilePath;
    // An empty LogFilePath means the module's own folder. A folder without a trailing slash gets
    // one, so "/var/log" with module "/opt/app/app" gives "/var/log/app.dzl".
    if (folder.empty())
      folder = FolderPart(name);
    else if (folder.back() != '/')
      folder += '/';
    result = folder + FilePart(name);
  } else {
    result = request.logFilePath;
  }
  // The expanded folder is created before the test, so a fresh folder can pass the probe in
  // CanWriteFile.
  CreateFolder(ExpandVariables(FolderPart(result)));
  result = UsableLogPath(result, true, false);
  if (request.computerNameInName) result = InsertBeforeExtension(result, "_" + SanitisedComputerName());
  return result;
}

}  // namespace dz
