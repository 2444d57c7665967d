/*
 * Judges from environment variables, before any window, whether a display can be reached. While a
 * TGuardaDaTela lives, FiltraMensagens turns the toolkit's fatal message into a single line on
 * standard error with exit status SaidaSemTela. It also silences the platform plugin's own
 * messages. The replaced handler is kept in `anterior` and reinstalled by the destructor.
 */
#include "Tela.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "LeIni.h"

namespace {
bool Definida(const char* valor) { return valor && *valor; }

std::string Linha(const std::string& motivo) { return NomeDoExecutavel() + ": " + motivo; }

QtMessageHandler anterior = nullptr;

// Runs for every message of the toolkit while the guard lives.
void FiltraMensagens(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
  // Every fatal message is taken as the display failure. ::write bypasses stdio buffers, and _exit
  // ends at once, without atexit handlers or static destructors.
  if (tipo == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    const std::string linha =
        Linha("não foi possível abrir a tela" + (Definida(display) ? " \"" + std::string(display) + "\"" : std::string()) +
              "; a janela precisa de uma tela gráfica (sem ela, use a linha de comando: --help)\n");
    [[maybe_unused]] const ssize_t escrito = ::write(STDERR_FILENO, linha.data(), linha.size());
    _exit(SaidaSemTela);
  }
  // The platform plugin's complaints about the display are said by the line above.
  if (contexto.category && std::strncmp(contexto.category, "qt.qpa", 6) == 0) return;
  if (anterior) anterior(tipo, contexto, texto);
}
}  // namespace

// When QT_QPA_PLATFORM is set, only "xcb" and "wayland" are checked, using the text before any
// ':'. For example, "wayland" without WAYLAND_DISPLAY gives a reason naming it, and "offscreen"
// gives none. Otherwise either display variable suffices.
std::optional<std::string> MotivoSemTela(const std::function<const char*(const char*)>& ambiente) {
  const char* plataforma = ambiente("QT_QPA_PLATFORM");
  const bool x11 = Definida(ambiente("DISPLAY"));
  const bool wayland = Definida(ambiente("WAYLAND_DISPLAY"));
  if (Definida(plataforma)) {
    const std::string nome = std::string(plataforma).substr(0, std::string(plataforma).find(':'));
    if ((nome == "xcb" && !x11) || (nome == "wayland" && !wayland))
      return Linha("não há tela para a janela (QT_QPA_PLATFORM=" + nome + " sem " +
                   (nome == "xcb" ? "DISPLAY" : "WAYLAND_DISPLAY") + "); use a linha de comando: --help");
    return std::nullopt;
  }
  if (x11 || wayland) return std::nullopt;
  return Linha("não há tela para a janela (DISPLAY não definido); use a linha de comando: --help");
}

// A single `anterior` holds the replaced handler, so two guards must not live at once.
TGuardaDaTela::TGuardaDaTela() { anterior = qInstallMessageHandler(FiltraMensagens); }

TGuardaDaTela::~TGuardaDaTela() { qInstallMessageHandler(anterior); }
