/*
 * Routes every message box through one replaceable function. It is kept in a function-local static
 * that starts as a console writer, printing "title: text" to standard error, and is titled with
 * the executable's name.
 */
#include "MessageBox.h"

#include <cstdio>
#include <utility>

#include "LeIni.h"

namespace {
void MessageOnConsole(const std::string& titulo, const std::string& texto) {
  std::fprintf(stderr, "%s: %s\n", titulo.c_str(), texto.c_str());
}
MessageBoxFn& CurrentMessageBox() {
  static MessageBoxFn mostrar = MessageOnConsole;
  return mostrar;
}
}  // namespace

void ShowMessage(const std::string& texto) { CurrentMessageBox()(NomeDoExecutavel(), texto); }

MessageBoxFn SetMessageBox(MessageBoxFn mostrar) { return std::exchange(CurrentMessageBox(), std::move(mostrar)); }
