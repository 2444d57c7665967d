// The hooks of a web-server program. In a CGI program, the program's writes to standard output go through hooks that
// keep a copy (the page it was answering with, for delivery to attach, and whether
// its response has begun, for the error page's headers). Installed only when the
// program starts with a CGI request in its environment, so no other program pays
// for them. The C library's own stdio calls inside it are not seen by import hooks,
// hence the stdio entries are hooked as well as write and writev. In a library a web
// server loads, its HttpExtensionProc keeps the request's control block for the page.
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/engine/Engine.h"
#include "capture/hooking/Hooking.h"
#include "capture/intercept/Interception.h"
#include "platform/Modules.h"
#include "output/IsapiRequest.h"
#include "output/LastHtmlPage.h"
#include "output/ProgramKind.h"

namespace dz {

namespace {
using TWrite = ssize_t (*)(int, const void*, size_t);
using TWritev = ssize_t (*)(int, const iovec*, int);
using TFwrite = size_t (*)(const void*, size_t, size_t, FILE*);
using TFputs = int (*)(const char*, FILE*);
using TPuts = int (*)(const char*);
using TFputc = int (*)(int, FILE*);
using TPutchar = int (*)(int);
using TVfprintf = int (*)(FILE*, const char*, va_list);
using TVfprintfChk = int (*)(FILE*, int, const char*, va_list);

TWrite realWrite;
TWritev realWritev;
TFwrite realFwrite;
TFputs realFputs;
TPuts realPuts;
TFputc realFputc;
TFputc realPutc;
TPutchar realPutchar;
TVfprintf realVfprintf;
TVfprintfChk realVfprintfChk;

// A write from a signal handler that interrupted a capture on the same thread is
// passed on without being kept: the capture's lock is held below it.
thread_local bool capturing = false;

void Keep(const void* bytes, std::size_t count) {
  if (capturing || count == 0) return;
  capturing = true;
  CaptureLastHtmlPage(1, bytes, count);
  capturing = false;
}

void KeepFormatted(int length, const char* format, va_list args) {
  if (length <= 0 || capturing) return;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  Keep(text.data(), static_cast<std::size_t>(length));
}

// Also called by the fatal-signal handler's emergency note (on descriptor 2): for any
// descriptor but 1 it only passes the call on.
ssize_t WriteHook(int fd, const void* bytes, size_t count) {
  const ssize_t written = realWrite(fd, bytes, count);
  if (fd == 1 && written > 0) Keep(bytes, static_cast<std::size_t>(written));
  return written;
}

ssize_t WritevHook(int fd, const iovec* vectors, int count) {
  const ssize_t written = realWritev(fd, vectors, count);
  std::size_t left = written > 0 && fd == 1 ? static_cast<std::size_t>(written) : 0;
  for (int i = 0; i < count && left > 0; ++i) {
    const std::size_t part = std::min(left, vectors[i].iov_len);
    Keep(vectors[i].iov_base, part);
    left -= part;
  }
  return written;
}

size_t FwriteHook(const void* bytes, size_t size, size_t count, FILE* stream) {
  const size_t items = realFwrite(bytes, size, count, stream);
  if (stream == stdout) Keep(bytes, items * size);
  return items;
}

int FputsHook(const char* text, FILE* stream) {
  const int result = realFputs(text, stream);
  if (stream == stdout && result >= 0) Keep(text, std::strlen(text));
  return result;
}

int PutsHook(const char* text) {
  const int result = realPuts(text);
  if (result >= 0) {
    Keep(text, std::strlen(text));
    Keep("\n", 1);
  }
  return result;
}

int FputcHook(int c, FILE* stream) {
  const int result = realFputc(c, stream);
  const char byte = static_cast<char>(result);
  if (stream == stdout && result != EOF) Keep(&byte, 1);
  return result;
}

int PutcHook(int c, FILE* stream) {
  const int result = realPutc(c, stream);
  const char byte = static_cast<char>(result);
  if (stream == stdout && result != EOF) Keep(&byte, 1);
  return result;
}

int PutcharHook(int c) {
  const int result = realPutchar(c);
  const char byte = static_cast<char>(result);
  if (result != EOF) Keep(&byte, 1);
  return result;
}

int VfprintfHook(FILE* stream, const char* format, va_list args) {
  if (stream != stdout) return realVfprintf(stream, format, args);
  va_list copy;
  va_copy(copy, args);
  const int length = realVfprintf(stream, format, args);
  KeepFormatted(length, format, copy);
  va_end(copy);
  return length;
}

int VfprintfChkHook(FILE* stream, int flag, const char* format, va_list args) {
  if (stream != stdout) return realVfprintfChk(stream, flag, format, args);
  va_list copy;
  va_copy(copy, args);
  const int length = realVfprintfChk(stream, flag, format, args);
  KeepFormatted(length, format, copy);
  va_end(copy);
  return length;
}

int VprintfHook(const char* format, va_list args) { return VfprintfHook(stdout, format, args); }
int VprintfChkHook(int flag, const char* format, va_list args) { return VfprintfChkHook(stdout, flag, format, args); }

int PrintfHook(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = VfprintfHook(stdout, format, args);
  va_end(args);
  return length;
}

int FprintfHook(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = VfprintfHook(stream, format, args);
  va_end(args);
  return length;
}

int PrintfChkHook(int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = VfprintfChkHook(stdout, flag, format, args);
  va_end(args);
  return length;
}

int FprintfChkHook(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = VfprintfChkHook(stream, flag, format, args);
  va_end(args);
  return length;
}

template <typename T>
bool Resolve(T& real, const char* name) {
  real = reinterpret_cast<T>(dlsym(RTLD_DEFAULT, name));
  return real != nullptr;
}

void InstallStandardOutputHooks() {
  if (!Resolve(realWrite, "write") || !Resolve(realWritev, "writev") || !Resolve(realFwrite, "fwrite") ||
      !Resolve(realFputs, "fputs") || !Resolve(realPuts, "puts") || !Resolve(realFputc, "fputc") ||
      !Resolve(realPutc, "putc") || !Resolve(realPutchar, "putchar") || !Resolve(realVfprintf, "vfprintf") ||
      !Resolve(realVfprintfChk, "__vfprintf_chk"))
    return;
  std::vector<std::string> modules;
  for (const TLoadedModule& m : LoadedModules())
    if (m.path.find('/') != std::string::npos) modules.push_back(m.path);
  const struct {
    const char* name;
    void* hook;
  } hooks[] = {
      {"write", reinterpret_cast<void*>(WriteHook)},
      {"writev", reinterpret_cast<void*>(WritevHook)},
      {"fwrite", reinterpret_cast<void*>(FwriteHook)},
      {"fputs", reinterpret_cast<void*>(FputsHook)},
      {"puts", reinterpret_cast<void*>(PutsHook)},
      {"fputc", reinterpret_cast<void*>(FputcHook)},
      {"putc", reinterpret_cast<void*>(PutcHook)},
      {"_IO_putc", reinterpret_cast<void*>(PutcHook)},
      {"putchar", reinterpret_cast<void*>(PutcharHook)},
      {"printf", reinterpret_cast<void*>(PrintfHook)},
      {"fprintf", reinterpret_cast<void*>(FprintfHook)},
      {"vprintf", reinterpret_cast<void*>(VprintfHook)},
      {"vfprintf", reinterpret_cast<void*>(VfprintfHook)},
      {"__printf_chk", reinterpret_cast<void*>(PrintfChkHook)},
      {"__fprintf_chk", reinterpret_cast<void*>(FprintfChkHook)},
      {"__vprintf_chk", reinterpret_cast<void*>(VprintfChkHook)},
      {"__vfprintf_chk", reinterpret_cast<void*>(VfprintfChkHook)},
  };
  for (const auto& h : hooks) HookImport(modules, "libc.so.6", h.name, h.hook, true, false);
  SetStandardOutputWatched(true);
}

using TExtensionProc = std::uint32_t (*)(TExtensionControlBlock*);
TExtensionProc previousExtensionProc;

// The serving thread: the block is the request's while the library serves it.
std::uint32_t ExtensionProcHook(TExtensionControlBlock* ecb) {
  SetServerEcb(ecb);
  const std::uint32_t status = previousExtensionProc(ecb);
  if (ServerEcb() == ecb) SetServerEcb(nullptr);
  return status;
}

void InstallExtensionHook() {
  void* self = dlopen(ModuleFileName(CrashReporterModuleHandle()).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!self) return;
  void* entry = dlsym(self, "HttpExtensionProc");
  dlclose(self);
  if (entry)
    previousExtensionProc = reinterpret_cast<TExtensionProc>(
        HookRoutine(entry, reinterpret_cast<void*>(ExtensionProcHook), "HttpExtensionProc"));
}

// After the reporter's own start (priority 101) and before the program's initialisers,
// so that nothing the program writes is missed.
__attribute__((constructor(102))) void DidaziZezWebServerStart() {
  if (!Engine().Started || !Engine().HooksWanted) return;
  if (std::getenv("REQUEST_METHOD")) GuardedStep("DZWeb.Init", [] { InstallStandardOutputHooks(); });
  if (IsIsapiProgram()) GuardedStep("DZWeb.Isapi", [] { InstallExtensionHook(); });
}
}  // namespace

}  // namespace dz
