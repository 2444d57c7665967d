/* A C program that carries the crash reporter: `c_example crash` writes through a null
   pointer; `c_example report` hands over a failure the program found itself and goes on.
   It is a console program: the report goes to standard error and to c_example.dzl
   beside it. */
#include <stdio.h>
#include <string.h>

#include "dz/crash_reporter.h"

static void on_failure(const char* class_name, const char* message, int handled, int* report, void* data) {
  (void)report; /* reported as usual */
  fprintf(stderr, "%s: %s failure %s: %s\n", (const char*)data, handled ? "handled" : "unhandled", class_name,
          message);
}

static volatile int* volatile nowhere;

__attribute__((noinline)) static void write_through_null(void) { *nowhere = 42; }

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "crash") != 0 && strcmp(argv[1], "report") != 0)) {
    fputs("usage: c_example crash|report\n", stderr);
    return 2;
  }
  if (!dz_running()) {
    fputs("c_example: the crash reporter is not running in this program\n", stderr);
    return 1;
  }
  dz_declare_console_program(1);
  dz_on_failure(on_failure, "c_example");
  if (strcmp(argv[1], "report") == 0) {
    dz_report_failure("EOwnFailure", "a failure the program found itself");
    puts("c_example went on");
    return 0;
  }
  write_through_null();
  return 0;
}
