/*
 * Chooses the journal's file. It uses the given program folder when the process may create files
 * in it. Otherwise it uses a corrigelotes folder under the user's data directory, found from
 * XDG_DATA_HOME, then HOME, then the password entry, then /tmp. The environment is read through
 * the passed getenv.
 */
#include "JournalPath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// SQLite writes its rollback journal beside the file, so the folder itself must
// take new files.
bool CanWriteFolder(const std::string& pasta) {
  return access((pasta.empty() ? std::string(".") : pasta).c_str(), W_OK | X_OK) == 0;
}

std::string HomeFolder(const std::function<const char*(const char*)>& getenv) {
  if (const char* home = getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}
}  // namespace

std::string PastaDoUsuario(const std::function<const char*(const char*)>& getenv) {
  std::string base;
  // A relative XDG_DATA_HOME is ignored.
  if (const char* data = getenv("XDG_DATA_HOME"); data && *data == '/') base = data;
  else base = HomeFolder(getenv) + "/.local/share";
  if (base.back() != '/') base += '/';
  return base + "corrigelotes/";
}

std::string CaminhoDoDiario(const std::string& pasta, const std::function<const char*(const char*)>& getenv) {
  if (CanWriteFolder(pasta)) return pasta + NomeDoDiario;
  return PastaDoUsuario(getenv) + NomeDoDiario;
}

std::string CaminhoDoDiario(const std::string& pasta) {
  return CaminhoDoDiario(pasta, [](const char* name) { return std::getenv(name); });
}
