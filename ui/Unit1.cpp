#include "Unit1.h"

#include "LeIni.h"
#include "TApplication.h"

namespace {
const char* const Caption = "  Corrigir lotes/fornecedores/data em pedidos já fechados";
constexpr int DesignWidth = 939;
constexpr int DesignHeight = 440;
}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromUtf8(Caption));
  resize(DesignWidth, DesignHeight);
  DoCreate();
}

// A failure in the creation handler goes to the application's exception handler and
// creation goes on, so the window still appears.
void TForm1::DoCreate() {
  try {
    FormCreate();
  } catch (...) {
    if (auto* app = TApplication::Instance()) app->HandleException(std::current_exception());
  }
}

void TForm1::FormCreate() {
  resize(width(), 440);
  resize(561, height());
  LeIni();
}
