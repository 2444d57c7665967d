#pragma once
// Unwinding an x86-64 stack by the modules' call-frame information (.eh_frame, found
// through .eh_frame_hdr): each step computes a caller's registers from its callee's, as
// a debugger does, so no stale value left on the stack is taken for a frame.
// Runs on reporter threads (never in a signal handler); every read of the process goes
// through a TMemoryAccess, so a damaged stack or table ends the walk instead of faulting.
#include <ucontext.h>

#include <cstdint>
#include <vector>

#include "x86/CodeMemory.h"

namespace dz {

// DWARF register numbers of x86-64; 16 is the return address column.
inline constexpr int UnwindRegisterCount = 17;
inline constexpr int DwarfRbp = 6, DwarfRsp = 7, DwarfRip = 16;

struct TUnwindRegisters {
  std::uintptr_t value[UnwindRegisterCount] = {};
  bool known[UnwindRegisterCount] = {};
  void Set(int r, std::uintptr_t v) {
    value[r] = v;
    known[r] = true;
  }
  std::uintptr_t Pc() const { return value[DwarfRip]; }
  std::uintptr_t Sp() const { return value[DwarfRsp]; }
};

// The general registers of a signal or saved context.
TUnwindRegisters RegistersOf(const ucontext_t& context);

// Where the unwind tables for a code address lie.
class TUnwindTables {
 public:
  virtual ~TUnwindTables() = default;
  // The address of the .eh_frame_hdr section that describes `pc`; 0 when none does.
  virtual std::uintptr_t FrameHeaderFor(std::uintptr_t pc) const = 0;
};

// The tables of the modules loaded when it is made (listed once, then only searched).
class TLoadedUnwindTables : public TUnwindTables {
 public:
  TLoadedUnwindTables();
  std::uintptr_t FrameHeaderFor(std::uintptr_t pc) const override;

 private:
  struct TCode {
    std::uintptr_t start, end, header;
  };
  std::vector<TCode> code_;
};

enum class TUnwindResult : std::uint8_t {
  Stepped,    // the registers are now the caller's
  Outermost,  // the frame has no caller (the thread's first frame)
  Lost,       // no table describes the code, or the stack cannot be read as described
};

// One frame up. `exact` tells whether the pc is the instruction itself (the first frame,
// or a frame a signal interrupted) rather than a return address; it is set for the caller.
TUnwindResult UnwindStep(const TMemoryAccess& memory, const TUnwindTables& tables, TUnwindRegisters& registers,
                         bool& exact);

}  // namespace dz
