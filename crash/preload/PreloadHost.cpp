#include "preload/PreloadHost.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "capture/intercept/Interception.h"
#include "capture/modules/ModuleDataLoader.h"
#include "capture/options/LogFileName.h"
#include "capture/options/ModuleOptionsEx.h"
#include "capture/options/OptionsIni.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// An options file is a page or two; a larger one is not an options file.
constexpr std::size_t OptionsFileLimit = 1 << 20;

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The options file's text; throws std::runtime_error saying why it cannot be read.
std::string ReadOptionsFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("not a regular file");
  }
  std::string text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > OptionsFileLimit) {
      ::close(fd);
      throw std::runtime_error(n < 0 ? std::strerror(errno) : "larger than 1 MiB");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void Say(const std::string& text) {
  const std::string line = "didazizez-preload: " + text + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
}  // namespace

std::string PreloadRefusal(const TPreloadHost& host) {
  if (host.secureExecution) return "the program runs with raised privileges (setuid or setgid)";
  if (!host.carrierModule.empty()) return host.carrierModule + " carries a crash reporter of its own";
  return {};
}

TPreloadHost CurrentPreloadHost() {
  TPreloadHost host;
  host.secureExecution = ::getauxval(AT_SECURE) != 0;
  const TModuleHandle self = CrashReporterModuleHandle();
  for (const TLoadedModule& m : LoadedModules()) {
    if (m.handle == self || m.path.empty() || m.path.front() != '/') continue;
    if (ModuleCarriesReporterData(m.path)) {
      host.carrierModule = m.path;
      break;
    }
  }
  return host;
}

std::string PreloadLogPath(const std::string& program) {
  const std::string name = ChangeFileExt(FilePart(program), "");
  return UserDataFolder() + "/" + name + "/" + name + LogExtension;
}

void ApplyPreloadOptions(TVaviroModuleOptions& o, const TPreloadSources& sources) {
  if (!sources.optionsText.empty()) {
    std::istringstream in(sources.optionsText);
    ReadOptionsIni(o, in);
  }
  if (o.LogFilePath().empty()) o.SetLogFilePath(PreloadLogPath(sources.program));
  if (o.HelperFolder().empty()) {
    const std::string beside = FolderPart(sources.library);
    for (const std::string& folder : {beside, beside + "../bin/"})
      if (!beside.empty() && IsExecutable(folder + "dzdialog")) {
        o.SetHelperFolder(folder);
        break;
      }
  }
}

bool StartPreloadedReporter() {
  if (!PreloadRefusal(CurrentPreloadHost()).empty()) return false;
  TPreloadSources sources;
  sources.program = ExecutablePath();
  sources.library = ModuleFileName(CrashReporterModuleHandle());
  if (const char* file = std::getenv(PreloadOptionsVariable); file && *file) {
    try {
      sources.optionsText = ReadOptionsFile(file);
      TVaviroModuleOptionsEx check(sources.program);  // a bad file is said once, here
      ApplyPreloadOptions(check, sources);
    } catch (const std::exception& e) {
      Say(std::string(PreloadOptionsVariable) + "=" + file + ": " + e.what() + "; the default options are used");
      sources.optionsText.clear();
    }
  }
  SetOwnOptionsOverride([sources](TVaviroModuleOptions& o) {
    try {
      ApplyPreloadOptions(o, sources);
    } catch (...) {
      // checked at start-up: the text read then is read the same way now
    }
  });
  return true;
}

}  // namespace dz
