/*
 * Converts the register sets the kernel hands out (a signal's ucontext_t, or ptrace's
 * user_regs_struct and user_fpregs_struct) into TDumpRegisters. Each DumpRegistersOf fills the
 * general registers first, then passes an FXSAVE pointer to TakeFloatingPoint, which copies all
 * 512 bytes and sets HasFloatingPoint only when the pointer is not null. The static_asserts tie
 * both kernel floating-point layouts to the size of Fxsave, so that copy is byte for byte.
 */
#include "minidump/MinidumpContent.h"

#include <cstring>

namespace dz {

static_assert(sizeof(_libc_fpstate) == sizeof(TDumpRegisters::Fxsave), "a ucontext's fpregs is the FXSAVE area");
static_assert(sizeof(user_fpregs_struct) == sizeof(TDumpRegisters::Fxsave), "ptrace's fpregs is the FXSAVE area");

namespace {
// The FXSAVE area at `fxsave`, when there is one.
void TakeFloatingPoint(TDumpRegisters& d, const void* fxsave) {
  // Null means no floating-point state; HasFloatingPoint then stays false and Fxsave stays all
  // zero.
  if (!fxsave) return;
  std::memcpy(d.Fxsave, fxsave, sizeof d.Fxsave);
  d.HasFloatingPoint = true;
}

// Leaves Ds and Es at 0, because the ucontext has no slot for them.
TDumpRegisters GeneralRegistersOf(const ucontext_t& context) {
  const greg_t* g = context.uc_mcontext.gregs;
  const auto r = [g](int index) { return static_cast<std::uint64_t>(g[index]); };
  TDumpRegisters d;
  d.Rax = r(REG_RAX);
  d.Rbx = r(REG_RBX);
  d.Rcx = r(REG_RCX);
  d.Rdx = r(REG_RDX);
  d.Rsi = r(REG_RSI);
  d.Rdi = r(REG_RDI);
  d.Rbp = r(REG_RBP);
  d.Rsp = r(REG_RSP);
  d.R8 = r(REG_R8);
  d.R9 = r(REG_R9);
  d.R10 = r(REG_R10);
  d.R11 = r(REG_R11);
  d.R12 = r(REG_R12);
  d.R13 = r(REG_R13);
  d.R14 = r(REG_R14);
  d.R15 = r(REG_R15);
  d.Rip = r(REG_RIP);
  d.Eflags = r(REG_EFL);
  // cs, gs and fs share one slot (and ss its top 16 bits where the kernel saves it); ds
  // and es are not saved, and are 0 in every 64-bit process.
  const std::uint64_t segments = r(REG_CSGSFS);
  // Example: a slot holding 0x002B000000000033 gives Cs 0x33, Gs 0, Fs 0 and Ss 0x2B.
  d.Cs = static_cast<std::uint16_t>(segments);
  d.Gs = static_cast<std::uint16_t>(segments >> 16);
  d.Fs = static_cast<std::uint16_t>(segments >> 32);
  d.Ss = static_cast<std::uint16_t>(segments >> 48);
  return d;
}
}  // namespace

// Reads through fpregs, so the context must still point at readable memory: the live signal frame.
TDumpRegisters DumpRegistersOf(const ucontext_t& context) {
  TDumpRegisters d = GeneralRegistersOf(context);
  TakeFloatingPoint(d, context.uc_mcontext.fpregs);
  return d;
}

TDumpRegisters DumpRegistersOf(const ucontext_t& context, const user_fpregs_struct* fp) {
  TDumpRegisters d = GeneralRegistersOf(context);
  TakeFloatingPoint(d, fp);
  return d;
}

// ptrace's register set carries every segment register, so Ds and Es get real values here, unlike
// in the ucontext overloads.
TDumpRegisters DumpRegistersOf(const user_regs_struct& regs, const user_fpregs_struct* fp) {
  TDumpRegisters d;
  d.Rax = regs.rax;
  d.Rbx = regs.rbx;
  d.Rcx = regs.rcx;
  d.Rdx = regs.rdx;
  d.Rsi = regs.rsi;
  d.Rdi = regs.rdi;
  d.Rbp = regs.rbp;
  d.Rsp = regs.rsp;
  d.R8 = regs.r8;
  d.R9 = regs.r9;
  d.R10 = regs.r10;
  d.R11 = regs.r11;
  d.R12 = regs.r12;
  d.R13 = regs.r13;
  d.R14 = regs.r14;
  d.R15 = regs.r15;
  d.Rip = regs.rip;
  d.Eflags = regs.eflags;
  d.Cs = static_cast<std::uint16_t>(regs.cs);
  d.Ds = static_cast<std::uint16_t>(regs.ds);
  d.Es = static_cast<std::uint16_t>(regs.es);
  d.Fs = static_cast<std::uint16_t>(regs.fs);
  d.Gs = static_cast<std::uint16_t>(regs.gs);
  d.Ss = static_cast<std::uint16_t>(regs.ss);
  TakeFloatingPoint(d, fp);
  return d;
}

}  // namespace dz
