#pragma once
// Where the log file of a module lies.
#include <string>

namespace dz {

inline constexpr const char* LogExtension = ".dzl";

struct TLogNameRequest {
  std::string moduleFileName;   // full file name of the module
  bool ownerIsDefault = false;  // the name is the owner's own (".vshost" is dropped)
  std::string logFilePath;      // the LogFilePath option
  bool computerNameInName = false;
};

// The log file's full name: LogFilePath when it names a ".dzl" file, else that folder
// (or the module's) plus the module's name with ".dzl". The place must take a file;
// otherwise the per-user folder ($XDG_DATA_HOME or ~/.local/share, then
// "/DidaziZez/<program>") is used, and when that fails too the name stays as it was.
std::string ComposeLogFileName(const TLogNameRequest& request);

// True when `fileName` can be opened for reading and writing (a file made by the
// test is removed again).
bool CanWriteFile(const std::string& fileName);

// True when `fileName` exists and can be opened for reading.
bool CanReadFile(const std::string& fileName);

// `path` with its variables expanded when the file can be opened (for reading only, or
// for reading and writing); otherwise the same file name in the per-user folder (plus
// the program's name with `subFolder`) when that one can; else the expanded path, so
// that later file operations report the failure.
std::string UsableLogPath(const std::string& path, bool subFolder, bool readOnly);

// The same file name in the per-user folder, plus the program's name with `subFolder`;
// the folder is created when missing, with `create`.
std::string FallbackLogPath(const std::string& fileName, bool subFolder, bool create = true);

// The per-user folder of the crash reporter: $XDG_DATA_HOME or ~/.local/share, then "/DidaziZez".
std::string UserDataFolder();

// The computer name, at most 15 characters, with " * / : < > ? \ | replaced by "_".
std::string SanitisedComputerName();
std::string SanitisedComputerName(const std::string& name);

}  // namespace dz
