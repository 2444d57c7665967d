/*
 * Builds the environment list handed to child programs from a NAME=value list. Each entry is
 * filtered: entries without '=' and the report variables are dropped, and the preload library is
 * taken out of LD_PRELOAD unless it is kept. Each entry is also bounded in size and copied into an
 * owned string. Pointers are taken only after every string is stored, because growing entries_ can
 * move short strings and would leave earlier pointers dangling. The final null ends the list for
 * posix_spawn.
 */
#include "platform/ChildEnvironment.h"

#include <array>

extern char** environ;  // the process environment (POSIX)

namespace dz {

namespace {
// What ExportEnvironment sets for each failure.
constexpr std::array<std::string_view, 9> ReportVariables = {
    "_MainModuleName", "_MainModuleDesc", "_MainModuleVer", "_ExceptModuleName", "_ExceptModuleDesc",
    "_ExceptModuleVer", "_ExceptMsg",     "_BugReport",     "_LineBreak"};

// The name of a "NAME=value" entry; empty when it has no '=' (not a variable at all).
std::string_view NameOf(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}
}  // namespace

bool IsReportVariable(std::string_view name) {
  for (const std::string_view report : ReportVariables)
    if (name == report) return true;
  return false;
}

std::string WithoutPreloadLibrary(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  // kept starts as the name with its '=' and prefix is that length, so kept.size() > prefix tells
  // both whether any item survived and whether a ':' separator is needed.
  std::string kept(entry.substr(0, equals + 1));
  const std::size_t prefix = kept.size();
  std::string_view rest = entry.substr(equals + 1);
  while (!rest.empty()) {
    // Example: "a.so:/x/<preload library> b.so" splits at ':' and ' ' into a.so, the library (its
    // file part after the last '/' matches, so it is skipped) and b.so, giving
    // "LD_PRELOAD=a.so:b.so"; spaces become colons.
    const std::size_t end = rest.find_first_of(": ");
    const std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t slash = item.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? item : item.substr(slash + 1);
    if (item.empty() || file == PreloadLibraryName) continue;
    if (kept.size() > prefix) kept += ':';
    kept += item;
  }
  // Empty when every item was empty or the library, so the caller drops the variable rather than
  // passing an empty LD_PRELOAD.
  return kept.size() > prefix ? kept : std::string();
}

TChildEnvironment::TChildEnvironment(bool keepPreload) : TChildEnvironment(environ, keepPreload) {}

TChildEnvironment::TChildEnvironment(char* const* entries, bool keepPreload) {
  std::size_t total = 0;
  for (char* const* e = entries; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = NameOf(entry);
    if (name.empty() || IsReportVariable(name)) continue;
    std::string preload;
    if (name == "LD_PRELOAD" && !keepPreload) {
      preload = WithoutPreloadLibrary(entry);
      if (preload.empty()) continue;
      entry = preload;
    }
    // Counted with its terminating zero and its pointer, as the kernel counts it.
    const std::size_t size = entry.size() + 1 + sizeof(char*);
    // Only the oversized entry is skipped, not the rest: later, smaller entries may still fit
    // under the total.
    if (entry.size() > ChildVariableLimit || total + size > ChildEnvironmentLimit) continue;
    total += size;
    entries_.emplace_back(entry);
  }
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace dz
