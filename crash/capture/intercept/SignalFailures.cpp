/*
 * Turns a fatal signal's siginfo and saved registers into a failure object whose class and message
 * follow the signal number and, for SIGFPE, its si_code. Each case builds its text, and Make wraps
 * a new exception of the chosen class in an exception_ptr that is handed to TFailureObject::From.
 */
#include "capture/intercept/SignalFailures.h"

#include <cstdio>

#include "platform/Modules.h"

namespace dz {

namespace {
// Sixteen upper-case hex digits, zero-padded: 0x401a3c gives "0000000000401A3C".
std::string Hex(std::uintptr_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%016lX", static_cast<unsigned long>(v));
  return b;
}

// E must be constructible from a string; the exception is made and captured at once, never thrown.
template <typename E>
TFailureObject Make(const std::string& message) {
  return TFailureObject::From(std::make_exception_ptr(E(message)));
}
}  // namespace

TFailureObject FailureFromSignal(const siginfo_t& info, const ucontext_t* context, bool stackOverflow) {
  // Without saved registers the reported instruction address is 0.
  const std::uintptr_t pc = context ? static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]) : 0;
  const auto fault = reinterpret_cast<std::uintptr_t>(info.si_addr);
  switch (info.si_signo) {
    case SIGSEGV: {
      // A fault on the stack's guard is reported as an overflow alone, without access kind, module
      // or addresses.
      if (stackOverflow) return Make<EStackOverflow>("Stack overflow");
      // Bit 1 of the page-fault error code tells a write from a read.
      const bool write = context && (context->uc_mcontext.gregs[REG_ERR] & 2);
      const std::string module = FilePart(ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(pc))));
      // When no module holds the instruction address, the module clause is left out of the text.
      const std::string where = module.empty() ? "Access violation at address " + Hex(pc) + ". "
                                               : "Access violation at address " + Hex(pc) + " in module '" + module + "'. ";
      return Make<EAccessViolation>(where + (write ? "Write" : "Read") + " of address " + Hex(fault) + ".");
    }
    case SIGBUS: return Make<EBusError>("Bus error at address " + Hex(pc) + ".");
    case SIGILL: return Make<EIllegalInstruction>("Privileged or illegal instruction at address " + Hex(pc) + ".");
    case SIGTRAP: return Make<EBreakpoint>("Breakpoint at address " + Hex(pc) + ".");
    case SIGABRT: return Make<EAbnormalTermination>("Abnormal program termination.");
    case SIGFPE:
      // Only integer and floating-point division, overflow and underflow get their own class; any
      // other code, such as FPE_FLTINV or FPE_FLTRES, becomes EInvalidOp.
      switch (info.si_code) {
        case FPE_INTDIV: return Make<EDivByZero>("Division by zero.");
        case FPE_INTOVF: return Make<EIntOverflow>("Integer overflow.");
        case FPE_FLTDIV: return Make<EZeroDivide>("Floating point division by zero.");
        case FPE_FLTOVF: return Make<EOverflow>("Floating point overflow.");
        case FPE_FLTUND: return Make<EUnderflow>("Floating point underflow.");
        default: return Make<EInvalidOp>("Invalid floating point operation.");
      }
    // Any other signal, such as SIGSYS, is named only by its number.
    default: return Make<EExternal>("External exception " + std::to_string(info.si_signo) + ".");
  }
}

}  // namespace dz
