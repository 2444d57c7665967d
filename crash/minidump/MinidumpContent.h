#pragma once
// What a minidump is written from: the failing process's threads with their registers,
// where its stacks and the failure lie, the texts of its /proc files, and a reader of its
// memory. The in-process report fills it from the live process, the guardian from the
// process it seized; the writer (MinidumpWriter.h) turns it into the file.
#include <sys/types.h>
#include <sys/user.h>
#include <ucontext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "minidump/MinidumpKind.h"
#include "x86/CodeMemory.h"

namespace dz {

// The registers of one x86-64 thread, as the kernel and a signal's ucontext give them.
struct TDumpRegisters {
  std::uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0, Rdi = 0, Rbp = 0, Rsp = 0;
  std::uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
  std::uint64_t Rip = 0, Eflags = 0;
  std::uint16_t Cs = 0, Ds = 0, Es = 0, Fs = 0, Gs = 0, Ss = 0;
  bool HasFloatingPoint = false;
  std::uint8_t Fxsave[512] = {};  // the FXSAVE area (x87, MXCSR, XMM0-15) when HasFloatingPoint
};

// The floating-point state is the one the context's fpregs points to (none when null).
TDumpRegisters DumpRegistersOf(const ucontext_t& context);
// The context's general registers with the floating-point state `fp` (none when null): for
// a context copied out of a signal frame that is gone, or out of another process, whose
// fpregs points where it can no longer be read.
TDumpRegisters DumpRegistersOf(const ucontext_t& context, const user_fpregs_struct* fp);
// `fp` may be null (no floating-point state read).
TDumpRegisters DumpRegistersOf(const user_regs_struct& regs, const user_fpregs_struct* fp);

// A copy of stack bytes taken earlier (the thread ran on since): `Bytes` were at `From`.
struct TStackCopy {
  std::uintptr_t From = 0;
  std::vector<std::uint8_t> Bytes;
};

struct TDumpThread {
  std::uint32_t Tid = 0;
  TDumpRegisters Registers;
  // When not empty, the thread's stack as it was when its registers were taken; else its
  // stack is read through the memory reader from the stack pointer up.
  TStackCopy StackCopy;
};

struct TDumpException {
  std::uint32_t Tid = 0;       // the failing thread (one of the dump's threads)
  std::uint32_t Signal = 0;    // 0: no signal (a failure the program raised)
  std::uint32_t Code = 0;      // the signal's si_code
  std::uint64_t Address = 0;   // the faulting address (si_addr), else the failure address
};

struct TMinidumpContent {
  pid_t Pid = 0;
  TMinidumpKind Kind = TMinidumpKind::Stacks;
  std::uint64_t FullSizeCap = 256ull << 20;  // Full: what the writable mappings may add, at most
  TDumpException Exception;
  std::vector<TDumpThread> Threads;            // the failing thread among them
  // The process's /proc files as read at the failure (raw texts).
  std::string Maps, Status, CommandLine, Environment;  // CommandLine and Environment: NUL-separated
  std::string CpuInfo, OsRelease;
  // Reads the process's memory; must never fault (an unmapped address reads as false).
  const TMemoryAccess* Memory = nullptr;
};

}  // namespace dz
