#include "TApplication.h"

#include <QMessageBox>

#include "LeIni.h"
#include "MessageBox.h"

namespace {
// The run time's own handling of a failure: its message in a box.
void ShowErrorBox(std::exception_ptr erro) { ShowMessage(ExceptionMessage(erro)); }

// With the crash reporter started, an exception escaping an event handler is its to
// report; when it leaves the failure to the run time, the message box follows.
void HandToCrashReporter(std::exception_ptr erro) {
  if (didazizez::HandEventFailure(erro)) ShowErrorBox(erro);
}

// Message boxes of the program: modal, no icon, one OK button.
void QtMessageBox(const std::string& titulo, const std::string& texto) {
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
    : QApplication(argc, argv), onException_(HandToCrashReporter) {
  SetMessageBox(QtMessageBox);
  // The crash reporter's glue: display facts, freeze probe, message pump, its own box.
  integration_ = std::make_unique<didazizez::QtIntegration>(*this);
}

TApplication::~TApplication() = default;

namespace {
// The user's click or key on a window makes it the active one. Without a window
// manager nothing tells the toolkit so, and an inactive window gets no focus events:
// a click on a button would then skip the exit handler of the box being left.
void ActivateOnInput(QObject* receiver, const QEvent* event) {
  if (!event->spontaneous() || (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::KeyPress))
    return;
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (!widget) return;
  QWidget* window = widget->window();
  if (window->isActiveWindow() || window->windowType() == Qt::Popup || !window->isVisible()) return;
  QApplication::setActiveWindow(window);
}
}  // namespace

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    ActivateOnInput(receiver, event);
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

