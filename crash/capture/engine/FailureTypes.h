#pragma once
// What describes one failure while it is processed.
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "capture/modules/ModulesList.h"
#include "capture/stack/StackList.h"
#include "capture/stack/ThreadSnapshot.h"

namespace dz {

// The failure object: a thrown C++ object, or one made from a signal.
struct TFailureObject {
  std::exception_ptr exception;           // the thrown object, when there is one
  const std::type_info* type = nullptr;   // its dynamic type
  std::string className;                  // demangled, e.g. "EDatabaseError"
  std::string message;                    // what() of a std::exception, else empty
  bool isException = false;               // derives from std::exception

  // The object thrown by `e` as a failure object.
  static TFailureObject From(std::exception_ptr e);
  // A failure without a C++ object (a signal): its class and message as given.
  static TFailureObject Named(std::string className, std::string message);
};

// The demangled names of a type and of all its base classes, the type first.
std::vector<std::string> ClassNamesOf(const std::type_info& type);

// The facts of the failure in hand that the handling steps need, kept by the engine as
// the handling goes on and handed to the steps with the failure's record.
struct TFailureContext {
  TVaviroModuleOptions* Options = nullptr;  // the options it is handled with
  std::string Id;                            // its identifier, the log's key for duplicates
  bool Duplicate = false;                    // its report is in the log already
  bool Stored = false;                       // its own report went into the log
  int FailuresShown = 0;                     // failures shown in this run, this one included
  std::string Message;                       // the message shown for it
  // What a minidump of the failure needs beside the live process: the other threads as
  // they were stopped for their stacks, and, for a failure raised by a throw, the failing
  // thread's stack as the throw left it (the thread ran on since).
  std::vector<std::pair<std::uint32_t, TThreadSnapshot>> OtherThreads;
  std::uintptr_t RaiseStackFrom = 0;
  std::vector<std::uint8_t> RaiseStack;
  std::string MinidumpFile;  // the dump written beside the log, empty when none
};

// The record handed to every event and to the report, dialog and delivery.
struct TVaviroExceptionRecord {
  TFailureObject* FailureObject = nullptr;
  std::uintptr_t FailureAddress = 0;
  std::uintptr_t FailureThreadId = 0;
  const siginfo_t* SystemRecord = nullptr;
  const ucontext_t* Context = nullptr;
  std::string ReportText;
  TVaviroModulesList* Modules = nullptr;
  TVaviroStackList* Stack = nullptr;
  TVaviroModuleOptions* Options = nullptr;
  TFailureContext* Failure = nullptr;  // set while the engine handles it
};

// What an interception point passes into the processing.
struct TExceptNotifyParams {
  bool Handled = false;
  const ucontext_t* Context = nullptr;
  const siginfo_t* SystemRecord = nullptr;
  TVaviroStackList* GivenStack = nullptr;
  std::uintptr_t StackTop = 0;
  std::uintptr_t StackFrame = 0;
  std::uintptr_t ThreadId = 0;
  std::string FocusClass;
  std::string FocusText;
};

enum class TFailureKind : std::uint8_t { Ordinary = 0, SafeCall = 1, ThreadEnd = 2 };
enum class TDisplayRoute : std::uint8_t { Auto = 0, LocalOnly = 1, WebPage = 2 };

// The length of a call instruction with a 32-bit displacement: a failure raised by the run
// time is placed at the call to it, this far before the return address its hook sees.
inline constexpr std::uintptr_t CallRel32Length = 5;

// Per thread, zero at thread start; filled by the interception points.
struct TThreadFailureState {
  std::uintptr_t raiseFrame = 0;          // stack address of the last raise
  std::uintptr_t interceptFrame = 0;      // stack address of the last interception
  void* lastRaisedObject = nullptr;
  std::uintptr_t lastRaisedAddress = 0;
  ucontext_t savedContext{};
  bool contextPresent = false;
  siginfo_t savedRecord{};
  bool recordPresent = false;
  bool InProcessing = false;
  bool InThreadControl = false;
  std::atomic<bool> InRaiseHook{false};
  std::string lastProcessedClass;         // at most 64 characters
  std::uintptr_t lastProcessedAddress = 0;
};

// The calling thread's state.
TThreadFailureState& ThreadFailureState();

}  // namespace dz
