// restart_environment_probe FOLDER: the first run puts a failure message and a report
// into its environment, as the reporter does for its option texts, and starts itself
// again; the restarted run copies the environment it was started with to FOLDER/environ.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Restart.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  if (std::getenv("DZ_PROBE_RESTARTED")) {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole or not at all: the test waits for the name to appear.
    std::ofstream(folder + "/environ.part", std::ios::binary) << environment;
    return std::rename((folder + "/environ.part").c_str(), (folder + "/environ").c_str()) == 0 ? 0 : 1;
  }
  setenv("DZ_PROBE_RESTARTED", "1", 1);
  setenv("_ExceptMsg", ("Access violation " + std::string(70000, 'm') + " MESSAGE-END").c_str(), 1);
  setenv("_BugReport", ("REPORT-START " + std::string(200000, 'r') + " REPORT-END").c_str(), 1);
  setenv("_LineBreak", "\r\n", 1);
  return dz::StartProgramAgain("") ? 0 : 1;
}
