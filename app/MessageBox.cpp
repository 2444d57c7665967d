#include "MessageBox.h"

#include <cstdio>
#include <utility>

#include "LeIni.h"

namespace {
void MensagemNoConsole(const std::string& titulo, const std::string& texto) {
  std::fprintf(stderr, "%s: %s\n", titulo.c_str(), texto.c_str());
}
MessageBoxFn& Atual() {
  static MessageBoxFn mostrar = MensagemNoConsole;
  return mostrar;
}
}  // namespace

void ShowMessage(const std::string& texto) { Atual()(NomeDoExecutavel(), texto); }

MessageBoxFn SetMessageBox(MessageBoxFn mostrar) { return std::exchange(Atual(), std::move(mostrar)); }
