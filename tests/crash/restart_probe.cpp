// restart_probe STATEFILE: the first run moves elsewhere and asks for a restart; the
// restarted run writes "2 <its folder>" into STATEFILE.
#include <unistd.h>

#include <climits>
#include <fstream>

#include "capture/engine/Engine.h"

using namespace dz;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream previous(argv[1]);
  if (previous) {
    char folder[PATH_MAX];
    std::ofstream(argv[1]) << "2 " << (getcwd(folder, sizeof folder) ? folder : "?") << "\n";
    return 0;
  }
  StartEngine();
  std::ofstream(argv[1]) << "1\n";
  if (chdir("/") != 0) return 3;
  RequestExit(TExitAction::Restart);
  CloseProgram(Engine().Working->ExitButtonAction() == TExitAction::Restart);
}
