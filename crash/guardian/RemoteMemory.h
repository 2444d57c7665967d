#pragma once
// Reading another process's memory (the guardian's seized program) through
// process_vm_readv: an address the process has not mapped reads as false, never faults.
#include <sys/types.h>

#include "x86/CodeMemory.h"

namespace dz {

class TRemoteMemory : public TMemoryAccess {
 public:
  explicit TRemoteMemory(pid_t pid) : pid_(pid) {}
  bool Read(std::uintptr_t address, void* destination, std::size_t size) const override;

 private:
  pid_t pid_;
};

}  // namespace dz
