#pragma once
// What the report is built from, independent of how it was captured: the general
// items, the call stack, the modules and processes, the failing thread's registers,
// and read access to the process's memory. The live adapter fills it from the
// engine; tests fill it by hand.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "report/ProcessesList.h"
#include "capture/stack/StackList.h"
#include "capture/stack/StackWalker.h"
#include "report/SystemInformation.h"

namespace dz {

// Register slots; a 32-bit context uses the low halves of the first eight and RIP.
enum TRegister : int {
  rAX, rBX, rCX, rDX, rSI, rDI, rBP, rSP,
  r8, r9, r10, r11, r12, r13, r14, r15,
  rIP, rFlags, RegisterCount
};

struct TCpuContext {
  bool Present = false;
  bool Bits64 = true;
  std::array<std::uint64_t, RegisterCount> Registers{};
};

// What the threads list knows of a thread, for a call-stack block title.
struct TThreadFacts {
  bool Known = false;     // the thread is in the threads list
  int Priority = 0;
  std::string ClassName;  // class of its thread object, empty without one
  bool Main = false;
};

struct TModuleRow {
  std::uintptr_t ModuleHandle = 0;
  std::string FileName;
  std::string FileDescription;
  std::string FileVersion;
  std::uint64_t FileSize = 0;
  std::time_t FileTime = 0;  // 0: the module has no file (the vDSO)
};

struct TReportSnapshot {
  std::vector<TGeneralItem> General;
  const TVaviroStackList* Stack = nullptr;
  std::function<TThreadFacts(std::uint32_t thread)> ThreadFacts;
  std::vector<TModuleRow> Modules;
  std::vector<TVaviroProcessInfo> Processes;
  const TMemoryAccess* Memory = nullptr;
  // The location of a code address (unit, class, procedure, lines); false when unknown.
  std::function<bool(std::uintptr_t address, TStackEntry& location)> Locate;
  // The class name of a valid object at an address, empty otherwise.
  std::function<std::string(std::uintptr_t address)> ObjectClass;
  std::uintptr_t FailureAddress = 0;
  std::uintptr_t StackFrame = 0;
  TCpuContext Context;
};

}  // namespace dz
