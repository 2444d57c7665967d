/*
 * Holds the block of the request being served in one atomic pointer shared by all threads.
 */
#include "output/IsapiRequest.h"

#include <atomic>

namespace dz {

namespace {
std::atomic<TExtensionControlBlock*> serverEcb{nullptr};
}

void SetServerEcb(TExtensionControlBlock* ecb) { serverEcb = ecb; }
TExtensionControlBlock* ServerEcb() { return serverEcb; }

}  // namespace dz
