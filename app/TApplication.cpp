#include "TApplication.h"

#include <QMessageBox>
#include <QScreen>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include "platform/SystemProbes.h"
#include <atomic>
#include <chrono>

#include "capture/intercept/Interception.h"
#include "capture/engine/Marshalling.h"
#include "report/FailureDialog.h"

#include "LeIni.h"
#include "MessageBox.h"

using namespace dz;

namespace {
// The run time's own handling of a failure: its message in a box.
void ShowErrorBox(std::exception_ptr erro) { ShowMessage(ExceptionMessage(erro)); }

// With the crash reporter started, an exception escaping an event handler is its to
// report; when it leaves the failure to the run time, the message box follows.
void HandToCrashReporter(std::exception_ptr erro) {
  if (!Engine().Started) {
    ShowErrorBox(erro);
    return;
  }
  TFailureObject failure = TFailureObject::From(erro);
  if (ExceptionManager(&failure, ThreadFailureState().lastRaisedAddress, TDisplayRoute::Auto,
                       ModuleHandleByName(ExecutablePath())))
    ShowErrorBox(erro);
}

// A report's text: UTF-8, else the single-byte text the database or the system gave.
QString ReportString(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString result = utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
  if (utf8.hasError()) result = QString::fromLatin1(text.data(), qsizetype(text.size()));
  return result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// The crash reporter's last way to the person when its dialog helper shows nothing: a
// box of the program itself, on the thread that runs the windows only (it declines
// elsewhere), in front of them, and closed by itself after `limitSeconds` so that the
// report is never held up by a box nobody answers.
bool ReporterMessageBox(const std::string& caption, const std::string& text, bool error, int limitSeconds) {
  const auto* app = qobject_cast<const QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread() || QCoreApplication::closingDown()) return false;
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, ReportString(caption), ReportString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QTimer::singleShot(std::chrono::seconds(limitSeconds), &box, &QDialog::reject);
  box.exec();
  return true;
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
  SetOwnMessageBox(ReporterMessageBox);
  // The freeze watch asks the main loop to run a no-op and looks whether it ran.
  static std::atomic<bool> ran{true};
  SetMainLoopProbe(
      [this] {
        ran = false;
        QMetaObject::invokeMethod(this, [] { ran = true; }, Qt::QueuedConnection);
      },
      [] { return ran.load(); });
  // What the report says of the display and the active window.
  probes::SetDisplayProbe([] {
    probes::TDisplayFacts facts;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      facts.width = screen->geometry().width();
      facts.height = screen->geometry().height();
      facts.depth = screen->depth();
      facts.dpi = static_cast<int>(screen->logicalDotsPerInchY());
    }
    if (QWidget* window = QApplication::activeWindow()) {
      facts.windowClass = window->metaObject()->className();
      facts.windowText = window->windowTitle().toStdString();
    }
    return facts;
  });
  // While a failure of the GUI thread is processed, its other events still run; input waits.
  SetMessagePump([this] { return QThread::currentThread() == thread(); },
                 [](int) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10); });
}

TApplication::~TApplication() {
  SetOwnMessageBox(nullptr);
  SetMainLoopProbe(nullptr, nullptr);
  SetMessagePump(nullptr, nullptr);
  probes::SetDisplayProbe(nullptr);
}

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

