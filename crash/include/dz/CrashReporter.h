#pragma once
// The crash reporter's interface for a C++ program that carries it (dz_carry_reporter,
// or pkg-config's link line and `dztool embed`). The reporter starts itself before the
// program's own initialisers and catches every failure the program does not handle;
// nothing here must be called for that. These calls are for what only the program knows.
#include <exception>
#include <functional>
#include <string>

namespace didazizez {

// True when the crash reporter runs in this program (its data embedded and its start-up
// done); every other call here does nothing while it does not.
bool Running();

// Hands over a failure the program caught (from `catch (...)`: std::current_exception())
// to be reported as an unhandled one is: dialog, log, delivery, as the options say. The
// program goes on afterwards unless the options end it. True when the reporter left the
// failure to the program (a filter, an event handler, or capture being off said so).
bool ReportFailure(std::exception_ptr failure);

// A failure the program found itself, with a class name and a message of its own.
bool ReportFailure(const std::string& className, const std::string& message);

// Declares whether this is a console program: a console program's failures go to standard
// error instead of a dialog. Undeclared, a program is a console program until it has a Qt
// GUI application.
void DeclareConsoleProgram(bool console = true);

// Switches the capture of failures off and on again while the program runs.
void SetCaptureEnabled(bool on);

// What an event handler is told of a failure.
struct FailureFacts {
  std::string className;  // the failure's class (a C++ type, or a signal's failure class)
  std::string message;
  bool handled = false;  // the program caught it and handed it over
};

// Called on each failure before it is reported, on the thread the reporter chooses (never
// inside a signal handler); setting `report` false leaves the failure to the program. An
// empty function removes the handler. One handler at a time: a new one replaces the old.
void OnFailure(std::function<void(const FailureFacts&, bool& report)> handler);

}  // namespace didazizez
