/*
 * Builds the preloaded reporter's options from its environment. ReadPreloadOptionsFile loads the
 * file that DIDAZIZEZ_OPTIONS names. ApplyPreloadOptions lays that INI over the given options,
 * then fills in a log path and a helper folder if the file left them empty.
 * PreloadSourcesOfEnvironment first runs that apply on a throwaway object, so a bad file is
 * reported and dropped before it reaches the real options. ApplyPreloadOptionsOfEnvironment
 * repeats the same steps so another process arrives at the same options.
 */
#include "capture/options/PreloadOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "capture/options/LogFileName.h"
#include "capture/options/ModuleOptionsEx.h"
#include "capture/options/OptionsIni.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// An options file is a page or two; a larger one is not an options file.
constexpr std::size_t OptionsFileLimit = 1 << 20;

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string ReadPreloadOptionsFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from child processes, and O_NOCTTY stops a terminal path from
  // becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct stat info{};
  // The check is made on the open descriptor, so a directory, FIFO or device is refused before any
  // read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("not a regular file");
  }
  std::string text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // The limit counts the bytes already read plus this chunk, so a file of exactly 1 MiB passes
    // and one byte more throws.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > OptionsFileLimit) {
      ::close(fd);
      throw std::runtime_error(n < 0 ? std::strerror(errno) : "larger than 1 MiB");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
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
  // This runs after the INI, so a log path chosen by the file is kept.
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

TPreloadSources PreloadSourcesOfEnvironment(const std::string& program, const std::string& library,
                                            std::string& problem) {
  TPreloadSources sources{"", program, library};
  problem.clear();
  if (const char* file = std::getenv(PreloadOptionsVariable); file && *file) {
    try {
      sources.optionsText = ReadPreloadOptionsFile(file);
      TVaviroModuleOptionsEx check(program);
      // The check uses a separate object, so a failing file changes nothing the caller holds.
      ApplyPreloadOptions(check, sources);
    } catch (const std::exception& e) {
      problem = std::string(PreloadOptionsVariable) + "=" + file + ": " + e.what() + "; the default options are used";
      // Cleared so later applies fall back to the defaults instead of throwing again.
      sources.optionsText.clear();
    }
  }
  return sources;
}

void ApplyPreloadOptionsOfEnvironment(TVaviroModuleOptions& o, const std::string& program, const std::string& library) {
  std::string problem;  // the program said it at its start
  ApplyPreloadOptions(o, PreloadSourcesOfEnvironment(program, library, problem));
}

}  // namespace dz
