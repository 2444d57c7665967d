#pragma once
// Threads the program creates: each gets an alternate signal stack and an entry in the
// threads list (its stack base, creator and the creator's stack at creation), removed
// again when the thread ends.
#include <pthread.h>

namespace dz {

// Private to the interception layer.
namespace detail {

// The creating thread, in pthread_create (through the hooked import).
int PthreadCreateHook(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument);
// The real pthread_create, found when the import was hooked.
void SetRealPthreadCreate(void* real);

}  // namespace detail
}  // namespace dz
