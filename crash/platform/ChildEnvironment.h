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

class TChildEnvironment {
 public:
  // The process's environment as it is now, without the report variables and bounded.
  TChildEnvironment();
  // The same from `entries`, a null-terminated list of "NAME=value" texts.
  explicit TChildEnvironment(char* const* entries);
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
