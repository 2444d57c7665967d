#pragma once
#include <link.h>
// The ELF objects mapped in this process. A module handle is the object's load base
// (the address of its first mapping); the main program is /proc/self/exe.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

using TModuleHandle = std::uintptr_t;

struct TLoadedModule {
  TModuleHandle handle = 0;
  std::string path;  // full file name
};

// Every loaded object, the main program first.
std::vector<TLoadedModule> LoadedModules();

// The handle of the loaded object whose full path or file name is `name`; 0 when
// the name is empty or no such object is loaded.
TModuleHandle ModuleHandleByName(const std::string& name);
// The same among `loaded`, a list read before (one list serves many names).
TModuleHandle ModuleHandleByName(const std::string& name, const std::vector<TLoadedModule>& loaded);

// The full file name of a loaded object; empty when the handle names none.
std::string ModuleFileName(TModuleHandle handle);

// The object containing `address`; 0 when none does.
// The handle of a module as dl_iterate_phdr describes it: its lowest mapped page.
// Safe inside a dl_iterate_phdr callback, where dladdr would take the loader's other
// lock in the wrong order (a dlopen on another thread then deadlocks both).
TModuleHandle ModuleHandleOf(const dl_phdr_info* info);
TModuleHandle ModuleOfAddress(const void* address);

// The object that contains the crash reporter.
TModuleHandle CrashReporterModuleHandle();

// Full file name of the running program.
std::string ExecutablePath();
// Makes ExecutablePath name another program's file: a helper that writes the report of
// another process (the guardian) stands in for that program. Empty goes back to this
// process's own file. Set before other threads ask.
void SetExecutablePath(const std::string& path);

// File name without folder: "/a/b/c.so" -> "c.so".
std::string FilePart(const std::string& path);
// Folder with its trailing '/': "/a/b/c.so" -> "/a/b/"; empty when there is none.
std::string FolderPart(const std::string& path);
// Replaces the file part's extension (or appends it when there is none).
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// The system's folder for temporary files ($TMPDIR, else /tmp), with a trailing "/".
std::string TemporaryFolder();

}  // namespace dz
