#include "guardian/RemoteMemory.h"

#include <sys/uio.h>

namespace dz {

bool TRemoteMemory::Read(std::uintptr_t address, void* destination, std::size_t size) const {
  if (size == 0) return true;
  if (address + size < address) return false;
  const iovec local{destination, size};
  const iovec remote{reinterpret_cast<void*>(address), size};
  // A read that stops short crossed into an unmapped page: the bytes are not all there.
  return ::process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace dz
