#pragma once
// The environment a program started by the crash reporter runs with (the dialog helper,
// the mail program, the restarted program). The reporter puts the report into its own
// environment so that option texts can name it (%_BugReport%, %_ExceptMsg%); no other
// program is given those variables: every local user may read a process's start-up
// environment, and a report past the kernel's limit of one string would stop the
// program from starting at all.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

// The largest single "NAME=value" entry passed on; a larger one is left out.
inline constexpr std::size_t ChildVariableLimit = 32 * 1024;
// The most the entries passed on may take together; entries past it are left out.
inline constexpr std::size_t ChildEnvironmentLimit = 512 * 1024;

// Whether `name` is one of the variables the reporter sets for a failure (the modules'
// names, descriptions and versions, the failure message, the report, the line break).
bool IsReportVariable(std::string_view name);

// The file name of the preload form of the reporter.
inline constexpr std::string_view PreloadLibraryName = "libdidazizez-preload.so";

// An "LD_PRELOAD=..." entry without the preload library (its items are separated by
// colons or spaces); empty when nothing else is left. A helper the reporter starts must
// not carry a reporter of its own (the guardian would start a guardian, and so on).
std::string WithoutPreloadLibrary(std::string_view entry);

class TChildEnvironment {
 public:
  // The process's environment as it is now, without the report variables and bounded;
  // the preload library leaves LD_PRELOAD unless `keepPreload` (the restarted program).
  explicit TChildEnvironment(bool keepPreload = false);
  // The same from `entries`, a null-terminated list of "NAME=value" texts.
  explicit TChildEnvironment(char* const* entries, bool keepPreload = false);
  TChildEnvironment(const TChildEnvironment&) = delete;
  TChildEnvironment& operator=(const TChildEnvironment&) = delete;

  // The null-terminated list for posix_spawn; valid while this object lives.
  char* const* Pointers() const { return pointers_.data(); }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace dz
