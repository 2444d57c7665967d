/*
 * Relaunches the running program in a new process group, with the same arguments read from
 * /proc/self/cmdline. It runs the file ExecutablePath names and uses an environment built by
 * TChildEnvironment. The call returns as soon as posix_spawn does and does not wait for the child.
 */
#include "platform/Restart.h"

#include <spawn.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/ChildEnvironment.h"
#include "platform/Modules.h"

namespace dz {

bool StartProgramAgain(const std::string& folder) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The arguments are NUL-separated, with a NUL after the last one. So "a\0b\0" gives "a" and "b",
  // and a final argument with no NUL still counts.
  for (std::size_t start = 0; start < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With a process group of 0, the child leads a new group of its own.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  const std::string program = ExecutablePath();
  // The program's own environment, without the report this run put into it; a program
  // the preload library carried is carried again.
  const TChildEnvironment environment(/*keepPreload=*/true);
  // posix_spawn reports failure through its return value rather than errno. A path set by
  // SetExecutablePath is what gets run, while argv keeps this process's own argument zero.
  const int rc = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environment.Pointers());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0;
}

}  // namespace dz
