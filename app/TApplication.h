#pragma once
// The application object: a QApplication that hands every exception escaping an
// event handler to one exception handler instead of letting it end the program.
#include <QApplication>
#include <exception>
#include <functional>
#include <memory>

#include "dz/QtIntegration.h"

class TApplication : public QApplication {
 public:
  using ExceptionHandler = std::function<void(std::exception_ptr)>;

  TApplication(int& argc, char** argv);
  ~TApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Passes the exception being handled (or `erro`) to the installed handler.
  void HandleException(std::exception_ptr erro);

  // The crash reporter installs itself here; the default shows the message in a box.
  void SetOnException(ExceptionHandler handler) { onException_ = std::move(handler); }

  static TApplication* Instance();

  // Runs an event handler; a failure that escapes it goes to the exception handler
  // here, so it never unwinds through the toolkit's own frames. True when it failed.
  template <typename Handler>
  static bool Guard(Handler&& handler);

 private:
  ExceptionHandler onException_;
  std::unique_ptr<didazizez::QtIntegration> integration_;
};

// The text an exception carries, for message boxes and logs.
std::string ExceptionMessage(std::exception_ptr erro);

template <typename Handler>
bool TApplication::Guard(Handler&& handler) {
  try {
    handler();
    return false;
  } catch (...) {
    if (auto* app = Instance()) app->HandleException(std::current_exception());
    else throw;
    return true;
  }
}
