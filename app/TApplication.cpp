#include "TApplication.h"

#include <QMessageBox>

#include "LeIni.h"
#include "MessageBox.h"

namespace {
void MostraErro(std::exception_ptr erro) { ShowMessage(ExceptionMessage(erro)); }

// Message boxes of the program: modal, no icon, one OK button.
void CaixaQt(const std::string& titulo, const std::string& texto) {
  QMessageBox caixa(QMessageBox::NoIcon, QString::fromStdString(titulo),
                    QString::fromStdString(texto), QMessageBox::Ok);
  caixa.exec();
}
}  // namespace

std::string ExceptionMessage(std::exception_ptr erro) {
  try {
    if (erro) std::rethrow_exception(erro);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
  return {};
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), onException_(MostraErro) {
  SetMessageBox(CaixaQt);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

void TApplication::HandleException(std::exception_ptr erro) {
  if (onException_) onException_(erro);
}

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }
