#pragma once
// What kind of program carries the crash reporter: a desktop program (a dialog can be
// shown), a console program, or a web-server program of one of the kinds a web server
// starts (CGI, WinCGI) or loads (ISAPI). IntraWeb has no counterpart on this system.
#include <string>
#include <vector>

#include "platform/Modules.h"

namespace dz {

// The program says whether it is a console program. Without a declaration, a program
// is a console program while it has no Qt GUI application.
void DeclareConsoleProgram(bool console);
// Back to the automatic decision (for tests).
void ForgetConsoleDeclaration();

// A Qt GUI application object exists in this process.
bool GuiApplicationPresent();
bool IsConsoleProgram();
// A console program whose environment holds REQUEST_METHOD.
bool IsCgiProgram();

// The parameters the program was started with (without the program's own name).
std::vector<std::string> ProgramArguments();
// The third parameter, else "Output File" of section "System" of the profile that
// the first parameter names.
std::string WinCgiOutputFileName(const std::vector<std::string>& parameters);
// Not a console program; the first parameter names a readable file (no wildcards, at
// most 102400 bytes) whose section "CGI" has a "Request Method"; and the output file
// named by WinCgiOutputFileName exists.
bool IsWinCgiProgram(bool consoleProgram, const std::vector<std::string>& parameters);
bool IsWinCgiProgram();

// A library (no program interpreter in its headers) that itself exports
// "HttpExtensionProc".
bool IsIsapiModule(TModuleHandle module);
// The module that carries the crash reporter is such a library.
bool IsIsapiProgram();
// Never: the IntraWeb framework does not exist on this system.
bool IsIntraWebProgram();

// ISAPI, CGI, WinCGI or IntraWeb, tested in that order.
bool IsWebApplication();
// Neither a web application nor a console program.
bool IsDesktopProgram();

}  // namespace dz
