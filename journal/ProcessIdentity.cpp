#include "ProcessIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {
// Field 22 of /proc/PID/stat; the command name before it may hold blanks and
// parentheses, so the fields are counted after its last ')'.
std::string StartTime(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return field;
  return {};
}
}  // namespace

std::string LoginDoOperador() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return std::to_string(getuid());
}

std::string ProcessoAtual() {
  const std::string pid = std::to_string(getpid());
  return pid + " " + StartTime(pid);
}

bool ProcessoVivo(const std::string& processo) {
  std::istringstream in(processo);
  std::string pid, start;
  if (!(in >> pid >> start) || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  return StartTime(pid) == start;
}
