// A program carrying the crash reporter exports its entry points and nothing else of
// its own: no reporter internals another module's copy could bind to.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {
// The defined dynamic symbols of `binary`, as `nm -D --defined-only` lists them.
std::set<std::string> DynamicSymbols(const std::string& binary) {
  std::set<std::string> names;
  FILE* nm = popen(("nm -D --defined-only '" + binary + "'").c_str(), "r");
  if (!nm) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, nm)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  pclose(nm);
  return names;
}

// What the linker and the C++ runtime put there whatever the program is: the run-time
// libraries' versioned data, section bounds, and standard-library instantiations that
// a shared library of the process also uses.
bool NotTheProgramsOwn(const std::string& name) {
  static const std::set<std::string> linker = {"__bss_start", "_edata", "_end", "_IO_stdin_used", "__data_start",
                                               "data_start"};
  static const char* const standard[] = {"_ZNSt", "_ZNKSt", "_ZZNSt", "_ZZNKSt", "_ZSt", "_ZTVSt", "_ZTISt", "_ZTSSt"};
  if (name.find('@') != std::string::npos || linker.count(name)) return true;
  for (const char* prefix : standard)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(Exports, OnlyTheEntryPointsLeaveTheProgram) {
  const std::set<std::string> allowed = {
      "ExceptionManager",
      "DidaziZez_CallGeneralRaise",
      "DidaziZez_CallExceptObject",
      "DidaziZez_CallCreateThread",
      "DidaziZez_CallResumeThread",
      "DidaziZez_CallExitThread",
      "DidaziZez_LastDelphiException",
      "DidaziZez_ExceptionNotifyEvent",
      "DidaziZez_HandledExceptionNotifyEvent",
      "DidaziZez_ExceptionActionNotifyEvent",
      "DidaziZez_ExceptionErrorNotifyEvent",
      "DidaziZez_CustomDataRequestEventEx",
      "DidaziZez_AttachedFilesRequestEvent",
      "DidaziZez_CustomWebFieldsRequestEvent",
      "DidaziZez_CustomButtonClickEvent",
      "DidaziZez_PasswordRequestEvent",
      "DidaziZez_PasswordRequestEventEx",
      // The allocator layer: every module of the process allocates through it.
      "malloc", "free", "calloc", "realloc", "reallocarray", "memalign", "aligned_alloc", "posix_memalign", "valloc", "pvalloc",
      "malloc_usable_size",
  };
  const std::set<std::string> symbols = DynamicSymbols(DZCRASH);
  ASSERT_FALSE(symbols.empty()) << "nm listed nothing for " << DZCRASH;
  std::set<std::string> own;
  for (const std::string& name : symbols)
    if (!NotTheProgramsOwn(name)) own.insert(name);
  EXPECT_EQ(own, allowed);
}
}  // namespace
