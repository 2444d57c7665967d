// The crash reporter's Qt glue (dz/QtIntegration.h): probes and message boxes set into the
// reporter's layers while the application object lives. Normal context throughout.
#include "dz/QtIntegration.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "capture/engine/Marshalling.h"
#include "capture/intercept/Interception.h"
#include "platform/SystemProbes.h"
#include "output/FailureDialog.h"

namespace didazizez {

namespace {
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

// What the report says of the display and the active window.
dz::probes::TDisplayFacts DisplayFacts() {
  dz::probes::TDisplayFacts facts;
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
}
}  // namespace

QtIntegration::QtIntegration(QApplication& application) {
  dz::SetOwnMessageBox(ReporterMessageBox);
  // The freeze watch asks the main loop to run a no-op and looks whether it ran.
  static std::atomic<bool> ran{true};
  QApplication* app = &application;
  dz::SetMainLoopProbe(
      [app] {
        ran = false;
        QMetaObject::invokeMethod(app, [] { ran = true; }, Qt::QueuedConnection);
      },
      [] { return ran.load(); });
  dz::probes::SetDisplayProbe(DisplayFacts);
  // While a failure of the GUI thread is processed, its other events still run; input waits.
  dz::SetMessagePump([app] { return QThread::currentThread() == app->thread(); },
                     [](int) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10); });
}

QtIntegration::~QtIntegration() {
  dz::SetOwnMessageBox(nullptr);
  dz::SetMainLoopProbe(nullptr, nullptr);
  dz::SetMessagePump(nullptr, nullptr);
  dz::probes::SetDisplayProbe(nullptr);
}

bool HandEventFailure(std::exception_ptr failure) {
  if (!dz::Engine().Started || !failure) return true;
  dz::TFailureObject object = dz::TFailureObject::From(failure);
  return dz::ExceptionManager(&object, dz::ThreadFailureState().lastRaisedAddress, dz::TDisplayRoute::Auto,
                              dz::ModuleHandleByName(dz::ExecutablePath()));
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv), integration_(*this) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (HandEventFailure(failure)) EventFailureLeft(failure);
    return false;
  }
}

void Application::EventFailureLeft(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "An event failed: %s\n", e.what());
  } catch (...) {
    std::fputs("An event failed\n", stderr);
  }
}

}  // namespace didazizez
