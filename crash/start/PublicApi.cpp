// The public interface of dz/CrashReporter.h and dz/crash_reporter.h over the reporter's
// own layers. Normal context throughout.
#include "dz/CrashReporter.h"
#include "dz/crash_reporter.h"

#include "capture/engine/Engine.h"
#include "capture/engine/Events.h"
#include "capture/intercept/Interception.h"
#include "capture/modules/ModulesList.h"
#include "platform/Modules.h"
#include "output/ProgramKind.h"

namespace didazizez {

namespace {
// Hands `failure`, raised at `address`, to the reporter as the program's own module's.
bool Hand(dz::TFailureObject failure, std::uintptr_t address) {
  // When the reporter is not running this returns true and nothing is reported. Otherwise the
  // failure goes out on the Auto route under the executable's module handle, so it counts as the
  // program's failure whatever module raised it.
  if (!Running()) return true;
  return dz::ExceptionManager(&failure, address, dz::TDisplayRoute::Auto, dz::ModuleHandleByName(dz::ExecutablePath()));
}

dz::TVaviroModuleOptions* ProgramOptions() {
  // These are the options of the module registered under the crash reporter's own handle. With no
  // such entry this yields null, and SetCaptureEnabled then does nothing.
  dz::TVaviroModuleInfo* entry = dz::ModulesList().ModuleEntry(dz::CrashReporterModuleHandle());
  return entry ? entry->ModuleOptions.get() : nullptr;
}
}  // namespace

bool Running() { return dz::Engine().Started; }

bool ReportFailure(std::exception_ptr failure) {
  // An empty exception_ptr reports nothing and counts as success.
  if (!failure) return true;
  // The address of the last throw of this thread: the report's stack is the throw's.
  return Hand(dz::TFailureObject::From(failure), dz::ThreadFailureState().lastRaisedAddress);
}

bool ReportFailure(const std::string& className, const std::string& message) {
  // __builtin_return_address(0) is the return address into whoever called ReportFailure, so the
  // report's stack starts in the caller's code rather than in this function.
  return Hand(dz::TFailureObject::Named(className, message), reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void DeclareConsoleProgram(bool console) { dz::DeclareConsoleProgram(console); }

void SetCaptureEnabled(bool on) {
  if (dz::TVaviroModuleOptions* options = ProgramOptions()) options->SetCaptureEnabled(on);
}

void OnFailure(std::function<void(const FailureFacts&, bool& report)> handler) {
  auto& events = dz::GlobalEvents();
  // An empty handler clears both notifications, so neither handled nor unhandled failures reach
  // any earlier handler.
  if (!handler) {
    events.ExceptionNotify = nullptr;
    events.HandledExceptionNotify = nullptr;
    return;
  }
  // One adapter serves both events and differs only in the handled flag. className and message
  // stay empty when the record has no failure object, and report is passed by reference so the
  // handler can change whether the failure is reported.
  const auto call = [handler](dz::TVaviroExceptionRecord& record, bool handled, bool& report) {
    FailureFacts facts;
    if (record.FailureObject) {
      facts.className = record.FailureObject->className;
      facts.message = record.FailureObject->message;
    }
    facts.handled = handled;
    handler(facts, report);
  };
  events.ExceptionNotify = [call](dz::TVaviroExceptionRecord& r, bool& report) { call(r, false, report); };
  events.HandledExceptionNotify = [call](dz::TVaviroExceptionRecord& r, bool& report) { call(r, true, report); };
}

}  // namespace didazizez

extern "C" {

int dz_running(void) { return didazizez::Running() ? 1 : 0; }

int dz_report_failure(const char* class_name, const char* message) {
  // A null class name becomes "EFailure" and a null message an empty string. The result is 1 for
  // true and 0 for false.
  return didazizez::ReportFailure(class_name ? class_name : "EFailure", message ? message : "") ? 1 : 0;
}

void dz_declare_console_program(int console) { didazizez::DeclareConsoleProgram(console != 0); }

void dz_set_capture_enabled(int on) { didazizez::SetCaptureEnabled(on != 0); }

void dz_on_failure(dz_failure_handler handler, void* data) {
  if (!handler) return didazizez::OnFailure(nullptr);
  // The C handler sees the current decision as 0 or 1 and may overwrite it. Any nonzero answer
  // means report, so writing 2 still reports.
  didazizez::OnFailure([handler, data](const didazizez::FailureFacts& facts, bool& report) {
    int answer = report ? 1 : 0;
    handler(facts.className.c_str(), facts.message.c_str(), facts.handled ? 1 : 0, &answer, data);
    report = answer != 0;
  });
}

}  // extern "C"
