#pragma once
// The report of a console program, printed on standard error (standard output is the
// program's data, which a report must not mix into) in the terminal's character set.
#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

// Header text (text 4 and a blank line), the report and a line break, with Linux line
// ends.
std::string ConsoleReportText(const TVaviroModuleOptions& o, const std::string& report);

// The character set of the user's environment (LC_ALL, LC_CTYPE, LANG), whatever the
// program set for itself; "ANSI_X3.4-1968" (ASCII) in the C locale.
std::string TerminalCharset();

// UTF-8 `text` in `charset`: characters it lacks are approximated or written as "?".
std::string InCharset(const std::string& text, const std::string& charset);

// Writes the report to `fd`; throws std::runtime_error when it cannot be written.
void WriteConsoleReport(const TVaviroModuleOptions& o, const std::string& report, int fd = 2);

}  // namespace dz
