/*
 * Keeps the process's registry of threads, guarded by a shared mutex: lookups take it shared,
 * while adding and removing take it exclusive. Each entry is heap-allocated and may own a
 * CreatorStack buffer. The buffer is freed with std::free when the entry is removed or the list is
 * destroyed, unless the list is a copy or the entry is marked ForeignCopy. The file also answers
 * the calling thread's id, its stack bounds (cached per thread) and whether it is the reporter
 * thread.
 */
#include "capture/stack/ThreadsList.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace dz {

// The main thread and any entry with a ThreadObject set count.
bool IsRunTimeThread(const TThreadEntry& entry, std::uintptr_t mainThreadId) {
  return entry.Id == mainThreadId || entry.ThreadObject != 0;
}

// The copy holds the same CreatorStack pointers as its source, so copy_ keeps it from freeing
// them.
TVaviroThreadsList::TVaviroThreadsList(const TVaviroThreadsList& source) : copy_(true) {
  std::shared_lock guard(source.lock_);
  for (const auto& item : source.items_) items_.push_back(std::make_unique<TThreadEntry>(*item));
}

TVaviroThreadsList::~TVaviroThreadsList() {
  for (auto& item : items_) Free(*item);
}

void TVaviroThreadsList::Free(TThreadEntry& entry) const {
  // The pointer is cleared in every case, so a later Free of the same entry frees nothing.
  if (!copy_ && !entry.ForeignCopy) std::free(entry.CreatorStack);
  entry.CreatorStack = nullptr;
}

namespace {
template <typename Items, typename Match>
TThreadEntry* FindLast(Items& items, Match match) {
  // Searching from the back gives the most recently added of entries that share an id, handle or
  // object. The pointer outlives the lock and stays valid only until that entry is removed.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (match(**it)) return it->get();
  return nullptr;
}
}  // namespace

TThreadEntry* TVaviroThreadsList::FindById(std::uintptr_t id) {
  std::shared_lock guard(lock_);
  return FindLast(items_, [&](const TThreadEntry& e) { return e.Id == id; });
}

TThreadEntry* TVaviroThreadsList::FindByHandle(std::uintptr_t handle) {
  std::shared_lock guard(lock_);
  return FindLast(items_, [&](const TThreadEntry& e) { return e.ThreadHandle == handle; });
}

TThreadEntry* TVaviroThreadsList::FindByObject(std::uintptr_t object) {
  std::shared_lock guard(lock_);
  return FindLast(items_, [&](const TThreadEntry& e) { return e.ThreadObject == object; });
}

TThreadEntry* TVaviroThreadsList::NewEntry(bool add) {
  auto entry = std::make_unique<TThreadEntry>();
  *entry = TThreadEntry{};
  entry->Reserved = PriorityNotRead;
  // With add false the caller owns the returned entry; with add true the list does.
  if (!add) return entry.release();
  std::unique_lock guard(lock_);
  items_.push_back(std::move(entry));
  return items_.back().get();
}

void TVaviroThreadsList::RemoveCurrent() {
  const std::uintptr_t id = CurrentThreadId();
  std::unique_lock guard(lock_);
  // Every entry with the calling thread's id is removed, not only the last one.
  std::erase_if(items_, [&](auto& e) {
    if (e->Id != id) return false;
    Free(*e);
    return true;
  });
}

void TVaviroThreadsList::Prune() {
  std::unique_lock guard(lock_);
  std::erase_if(items_, [&](auto& e) {
    // An entry stays while its id still has a /proc/self/task directory; all others are freed and
    // dropped.
    if (ThreadRunning(e->Id)) return false;
    Free(*e);
    return true;
  });
}

std::size_t TVaviroThreadsList::Count() const {
  std::shared_lock guard(lock_);
  return items_.size();
}

std::uintptr_t CurrentThreadId() { return static_cast<std::uintptr_t>(gettid()); }

bool ThreadRunning(std::uintptr_t id) {
  struct stat st {};
  // The id is taken as a task id of this process; stat fails once that task has exited.
  return stat(("/proc/self/task/" + std::to_string(id)).c_str(), &st) == 0;
}

// A thread's stack never moves, and asking the system for it parses /proc/self/maps
// (for the main thread) each time: the answer is kept per thread. The raise hook
// asks on every throw.
namespace {
struct TStackBounds {
  std::uintptr_t low = 0, high = 0;
};

// The calling thread's stack as the thread library set it up, asked once per thread.
const TStackBounds& CurrentStackBounds() {
  static thread_local TStackBounds bounds;
  // A zero high bound means not asked yet; if pthread_getattr_np fails, zeros are returned and it
  // is asked again next time.
  if (bounds.high) return bounds;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  bounds.low = reinterpret_cast<std::uintptr_t>(low);
  // pthread_attr_getstack gives the lowest address, so the base is low + size: low 0x7000 with
  // size 0x1000 gives base 0x8000.
  bounds.high = bounds.low + size;
  return bounds;
}
}  // namespace

std::uintptr_t CurrentStackBase() { return CurrentStackBounds().high; }
std::uintptr_t CurrentStackLimit() { return CurrentStackBounds().low; }

namespace {
// Read inside the fatal-signal handler: initial-exec TLS is a plain load there.
thread_local bool reporterThread __attribute__((tls_model("initial-exec"))) = false;
}  // namespace

void MarkReporterThread() {
  // Only the calling thread is flagged, and its entries leave the registry.
  reporterThread = true;
  ThreadsList().RemoveCurrent();
}

bool IsReporterThread() { return reporterThread; }

TVaviroThreadsList& ThreadsList() {
  // It is made on the first call; the initialisation of a function-local static runs once even
  // when threads race.
  static TVaviroThreadsList& list = *new TVaviroThreadsList;  // never destroyed: threads may end during exit
  return list;
}

}  // namespace dz
