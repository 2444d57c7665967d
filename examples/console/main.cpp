// Carries the crash reporter and fails on purpose: `console_example crash` writes
// through a null pointer; `console_example report` hands a caught exception to the
// reporter (dz/CrashReporter.h) and goes on. The reports land in console_example.dzl
// beside the program.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "dz/CrashReporter.h"

namespace {
volatile int* volatile nowhere = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *nowhere = 42; }

__attribute__((noinline)) void ReadTheStock() { throw std::runtime_error("the stock file is damaged"); }
}  // namespace

int main(int argc, char** argv) {
  const bool crash = argc == 2 && std::strcmp(argv[1], "crash") == 0;
  const bool report = argc == 2 && std::strcmp(argv[1], "report") == 0;
  if (!crash && !report) {
    std::fputs("usage: console_example crash|report   (fails on purpose; the report goes to console_example.dzl)\n",
               stderr);
    return 2;
  }
  if (report) {
    try {
      ReadTheStock();
    } catch (...) {
      didazizez::ReportFailure(std::current_exception());
    }
    std::puts("console_example went on");
    return 0;
  }
  WriteThroughNull();
  return 0;
}
