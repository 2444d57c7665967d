#pragma once
// The crash reporter and a Qt Widgets program (the library DidaziZez::qt): what only the
// toolkit can tell the reporter, and the reporter's way back to the person through it.
#include <QApplication>

#include <exception>

namespace didazizez {

// Connects the application object to the crash reporter for as long as it lives (create
// it right after the QApplication, destroy it before): the reporter learns the display
// and the active window for its reports, runs the program's other events while a failure
// of the GUI thread is processed (input waits), watches the main loop for a freeze, and,
// when its dialog helper can show nothing, shows its message in a box of the program.
class QtIntegration {
 public:
  explicit QtIntegration(QApplication& application);
  ~QtIntegration();
  QtIntegration(const QtIntegration&) = delete;
  QtIntegration& operator=(const QtIntegration&) = delete;
};

// Hands an exception that escaped an event handler (std::current_exception() in an
// overridden QApplication::notify) to the reporter. True when the reporter left it to the
// program (which then shows it its own way), or when the reporter is not running.
bool HandEventFailure(std::exception_ptr failure);

// A QApplication that does both: it keeps a QtIntegration while it lives, and hands every
// exception escaping an event handler to the reporter, then goes on with the next event.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  // A failed event the reporter left to the program: its message on standard error.
  virtual void EventFailureLeft(std::exception_ptr failure);

 private:
  QtIntegration integration_;
};

}  // namespace didazizez
