#pragma once
// Failure classes of the crash reporter for what is not a thrown C++ object: signals
// and a frozen main loop.
#include <signal.h>

#include <stdexcept>
#include <string>

#include "capture/engine/FailureTypes.h"

namespace dz {

class EExternal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EAccessViolation : public EExternal { public: using EExternal::EExternal; };
class EStackOverflow : public EExternal { public: using EExternal::EExternal; };
class EBusError : public EExternal { public: using EExternal::EExternal; };
class EIllegalInstruction : public EExternal { public: using EExternal::EExternal; };
class EBreakpoint : public EExternal { public: using EExternal::EExternal; };
class EAbnormalTermination : public EExternal { public: using EExternal::EExternal; };
class EIntError : public EExternal { public: using EExternal::EExternal; };
class EDivByZero : public EIntError { public: using EIntError::EIntError; };
class EIntOverflow : public EIntError { public: using EIntError::EIntError; };
class EMathError : public EExternal { public: using EExternal::EExternal; };
class EZeroDivide : public EMathError { public: using EMathError::EMathError; };
class EOverflow : public EMathError { public: using EMathError::EMathError; };
class EUnderflow : public EMathError { public: using EMathError::EMathError; };
class EInvalidOp : public EMathError { public: using EMathError::EMathError; };

// The failure reported for a main loop that stopped answering.
class EFrozenApplication : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure object for a fatal signal: its class by signal and si_code, with the
// access kind and address for a memory fault. `stackOverflow` when the fault hit the
// stack's guard.
TFailureObject FailureFromSignal(const siginfo_t& info, const ucontext_t* context, bool stackOverflow);

}  // namespace dz
