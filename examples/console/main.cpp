// Carries the crash reporter and fails on purpose: `console_example crash` writes
// through a null pointer; the report lands in console_example.dzl beside the program.
#include <cstdio>
#include <cstring>

namespace {
volatile int* volatile nowhere = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *nowhere = 42; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "crash") != 0) {
    std::fputs("usage: console_example crash   (fails on purpose; the report goes to console_example.dzl)\n", stderr);
    return 2;
  }
  WriteThroughNull();
  return 0;
}
