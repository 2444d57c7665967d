#include "output/ProgramKind.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "output/ProfileFile.h"

namespace dz {

namespace {
constexpr long long MaxWinCgiProfileBytes = 102400;

// 0: undeclared, 1: a console program, 2: not one.
std::atomic<int> consoleDeclaration{0};

// Where Qt keeps its GUI application object while one exists; null without Qt's GUI
// library. Looked up while the reporter starts, so that no failure has to ask the
// loader, whose lock a failing thread may hold.
void* const* QtGuiApplicationSlot() {
  static void* const* slot = static_cast<void* const*>(dlsym(RTLD_DEFAULT, "_ZN22QGuiApplicationPrivate4selfE"));
  return slot;
}

// The first ELF header and program headers of a module's file: a library has no
// program interpreter (a position-independent program is also of type ET_DYN).
bool IsLibraryFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header{};
  bool library = ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                 std::equal(header.e_ident, header.e_ident + SELFMAG, ELFMAG) && header.e_type == ET_DYN &&
                 header.e_phentsize == sizeof(Elf64_Phdr);
  for (int i = 0; library && i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    if (::pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + i * sizeof program)) !=
        static_cast<ssize_t>(sizeof program))
      library = false;
    else if (program.p_type == PT_INTERP)
      library = false;
  }
  ::close(fd);
  return library;
}

bool ExistingFile(const std::string& path) {
  struct stat s{};
  return !path.empty() && ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// Taken once, while the reporter starts: later failures find both answers ready.
const bool lookedUpAtStart = [] {
  QtGuiApplicationSlot();
  IsIsapiProgram();
  return true;
}();
}  // namespace

void DeclareConsoleProgram(bool console) { consoleDeclaration = console ? 1 : 2; }
void ForgetConsoleDeclaration() { consoleDeclaration = 0; }

bool GuiApplicationPresent() {
  void* const* slot = QtGuiApplicationSlot();
  return slot && *slot;
}

bool IsConsoleProgram() {
  const int declared = consoleDeclaration;
  return declared ? declared == 1 : !GuiApplicationPresent();
}

bool IsCgiProgram() { return IsConsoleProgram() && std::getenv("REQUEST_METHOD") != nullptr; }

std::vector<std::string> ProgramArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> parameters;
  std::size_t at = all.find('\0');  // after the program's own name
  while (at != std::string::npos && at + 1 < all.size()) {
    const std::size_t end = all.find('\0', at + 1);
    parameters.push_back(all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = end;
  }
  return parameters;
}

std::string WinCgiOutputFileName(const std::vector<std::string>& parameters) {
  if (parameters.size() >= 3 && !parameters[2].empty()) return parameters[2];
  return parameters.empty() ? std::string() : ReadProfileString(parameters[0], "System", "Output File");
}

bool IsWinCgiProgram(bool consoleProgram, const std::vector<std::string>& parameters) {
  if (consoleProgram || parameters.empty()) return false;
  const std::string& profile = parameters[0];
  if (profile.find_first_of("*?") != std::string::npos || !ExistingFile(profile)) return false;
  struct stat s{};
  if (::stat(profile.c_str(), &s) != 0 || s.st_size > MaxWinCgiProfileBytes) return false;
  const int fd = ::open(profile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  if (ReadProfileString(profile, "CGI", "Request Method").empty()) return false;
  return ExistingFile(WinCgiOutputFileName(parameters));
}

bool IsWinCgiProgram() { return IsWinCgiProgram(IsConsoleProgram(), ProgramArguments()); }

bool IsIsapiModule(TModuleHandle module) {
  const std::string path = ModuleFileName(module);
  if (path.empty() || !IsLibraryFile(path)) return false;
  // Its own export, not one of a library it depends on.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  void* entry = dlsym(handle, "HttpExtensionProc");
  dlclose(handle);
  return entry && ModuleOfAddress(entry) == module;
}

bool IsIsapiProgram() {
  static const bool isapi = IsIsapiModule(CrashReporterModuleHandle());
  return isapi;
}

// IntraWeb's application and server-controller objects exist only in that Windows
// framework; no program on this system is one, so its page is never shown.
bool IsIntraWebProgram() { return false; }

bool IsWebApplication() { return IsIsapiProgram() || IsCgiProgram() || IsWinCgiProgram() || IsIntraWebProgram(); }

bool IsDesktopProgram() { return !IsWebApplication() && !IsConsoleProgram(); }

}  // namespace dz
