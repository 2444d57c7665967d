/*
 * Decides, before the window is made, whether a display can be reached, judged from environment
 * variables. While a TDisplayGuard lives, its message handler turns the toolkit's fatal message
 * into one line on standard error and exit status NoDisplayExitCode. It also keeps the platform
 * plugin's own display messages quiet. The guard saves the handler it replaces in a file-level
 * variable and reinstalls it on destruction.
 */
#include "Display.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "LeIni.h"

namespace {
bool IsSet(const char* value) { return value && *value; }

std::string OneLine(const std::string& reason) { return NomeDoExecutavel() + ": " + reason; }

QtMessageHandler previousHandler = nullptr;

// Runs for every message of the toolkit while the guard lives.
void FilterToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Any fatal message is reported as the display failure. ::write skips stdio buffering, and _exit
  // ends the process at once without running atexit handlers or static destructors.
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    const std::string line =
        OneLine("não foi possível abrir a tela" + (IsSet(display) ? " \"" + std::string(display) + "\"" : std::string()) +
              "; a janela precisa de uma tela gráfica (sem ela, use a linha de comando: --help)\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    _exit(NoDisplayExitCode);
  }
  // The platform plugin's complaints about the display are said by the line above.
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (previousHandler) previousHandler(type, context, text);
}
}  // namespace

// With QT_QPA_PLATFORM set, only xcb and wayland are checked, using the part before ':'. For
// example, "xcb:foo" is checked as xcb, and "offscreen" is never refused. Without it, either
// DISPLAY or WAYLAND_DISPLAY is enough.
std::optional<std::string> NoDisplayReason(const std::function<const char*(const char*)>& environment) {
  const char* platform = environment("QT_QPA_PLATFORM");
  const bool x11 = IsSet(environment("DISPLAY"));
  const bool wayland = IsSet(environment("WAYLAND_DISPLAY"));
  if (IsSet(platform)) {
    const std::string platformName = std::string(platform).substr(0, std::string(platform).find(':'));
    if ((platformName == "xcb" && !x11) || (platformName == "wayland" && !wayland))
      return OneLine("não há tela para a janela (QT_QPA_PLATFORM=" + platformName + " sem " +
                   (platformName == "xcb" ? "DISPLAY" : "WAYLAND_DISPLAY") + "); use a linha de comando: --help");
    return std::nullopt;
  }
  if (x11 || wayland) return std::nullopt;
  return OneLine("não há tela para a janela (DISPLAY não definido); use a linha de comando: --help");
}

// Only one previous handler is remembered, so guards should not overlap.
TDisplayGuard::TDisplayGuard() { previousHandler = qInstallMessageHandler(FilterToolkitMessages); }

TDisplayGuard::~TDisplayGuard() { qInstallMessageHandler(previousHandler); }
