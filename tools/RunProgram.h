#pragma once
// How dztool starts the programs it needs (objcopy): by an argument vector through
// posix_spawnp, never through a shell, so a file name is only ever a file name.
#include <string>
#include <vector>

// The program's exit status; 127 when it could not be started, 128 + the signal that
// ended it, 124 when it ran past `seconds` and was killed. Its standard input is
// /dev/null; `quiet` sends its standard error to /dev/null as well.
int RunProgram(const std::vector<std::string>& argv, bool quiet = false, int seconds = 300);

// The objcopy to run: $DZ_OBJCOPY when set, else the one on the PATH.
std::string ObjcopyProgram();
