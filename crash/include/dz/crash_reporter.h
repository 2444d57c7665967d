#ifndef DZ_CRASH_REPORTER_H
#define DZ_CRASH_REPORTER_H
/* The crash reporter's interface for a C program that carries it (see dz/CrashReporter.h
   for C++). The reporter starts itself before main and catches every failure; these
   calls are for what only the program knows. Link with a C++ linker (pkg-config's link
   line, or CMake's DidaziZez::reporter, does). */
#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the crash reporter runs in this program. */
int dz_running(void);

/* Reports a failure the program found itself, as an unhandled one is reported; the
   program goes on unless the options end it. Non-zero when the reporter left the
   failure to the program. */
int dz_report_failure(const char* class_name, const char* message);

/* Declares (non-zero) or undeclares a console program: its failures go to standard
   error instead of a dialog. */
void dz_declare_console_program(int console);

/* Switches the capture of failures off (0) and on (non-zero). */
void dz_set_capture_enabled(int on);

/* Called on each failure before it is reported (never inside a signal handler); setting
   *report to 0 leaves the failure to the program. NULL removes the handler. */
typedef void (*dz_failure_handler)(const char* class_name, const char* message, int handled, int* report,
                                   void* data);
void dz_on_failure(dz_failure_handler handler, void* data);

#ifdef __cplusplus
}
#endif
#endif
