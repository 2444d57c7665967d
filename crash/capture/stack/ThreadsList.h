#pragma once
// The threads of the process, with what is needed to walk their stacks and to name
// their creators. Filled by the thread hooks; a failure is processed on a copy.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace dz {

// One thread. The fields lie in this order without gaps, since an entry is also
// handed by address to another module.
// What an entry's Reserved field holds until a report reads the thread's priority.
inline constexpr std::uintptr_t PriorityNotRead = 0x80000000u;

struct TThreadEntry {
  std::uintptr_t Id;                // kernel thread id
  std::uintptr_t ThreadHandle;      // pthread_t
  std::uintptr_t CreatorId;         // thread that started it
  std::uintptr_t Reserved;          // the thread's priority once a report read it; PriorityNotRead before
  std::uintptr_t ThreadObject;      // the class-library thread object, or 0
  std::uintptr_t StackBase;         // highest address of its stack
  std::uintptr_t SavedExecute;
  std::uintptr_t RuntimeStart;
  std::uintptr_t NativeStart;
  std::uintptr_t StartParameter;
  std::uintptr_t CreatorStackSize;
  std::uint8_t* CreatorStack;       // copy of the creator's stack when it started the thread
  std::uint8_t ForeignCopy;         // 1: the copy belongs to another module
};

// A run-time thread is the main thread or one with a thread object; others are system threads.
bool IsRunTimeThread(const TThreadEntry& entry, std::uintptr_t mainThreadId);

class TVaviroThreadsList {
 public:
  TVaviroThreadsList() = default;
  // A copy: copies of the entries, no lock of its own, never frees creator stacks.
  explicit TVaviroThreadsList(const TVaviroThreadsList& source);
  ~TVaviroThreadsList();
  TVaviroThreadsList& operator=(const TVaviroThreadsList&) = delete;

  // Lookups take the reader side of the lock and search from the last entry down.
  TThreadEntry* FindById(std::uintptr_t id);
  TThreadEntry* FindByHandle(std::uintptr_t handle);
  TThreadEntry* FindByObject(std::uintptr_t object);

  // A zeroed entry (Reserved = 0x80000000), added to the list when `add`; else the
  // caller owns it.
  TThreadEntry* NewEntry(bool add = true);
  // Takes an entry made with NewEntry(false); the caller holds the writer lock.
  void Adopt(TThreadEntry* entry) { items_.emplace_back(entry); }
  // Removes the calling thread's entry.
  void RemoveCurrent();
  // Removes every entry whose thread no longer runs.
  void Prune();

  std::size_t Count() const;
  TThreadEntry& operator[](std::size_t i) { return *items_.at(i); }
  bool IsCopy() const { return copy_; }

  // The writer side, for callers that change entries (suspension holds it).
  std::shared_mutex& Lock() { return lock_; }

 private:
  void Free(TThreadEntry& entry) const;

  std::vector<std::unique_ptr<TThreadEntry>> items_;
  mutable std::shared_mutex lock_;
  bool copy_ = false;
};

// The id of the calling thread (gettid).
std::uintptr_t CurrentThreadId();
// True while /proc/self/task/<id> exists: the thread still runs.
bool ThreadRunning(std::uintptr_t id);
// The highest address of the calling thread's stack.
std::uintptr_t CurrentStackBase();
// The lowest address the calling thread's stack may grow down to (its size limit).
std::uintptr_t CurrentStackLimit();

// Marks the calling thread as one of the crash reporter's own (the signal worker, the
// handling worker, the freeze watch): it leaves the threads list, so reports never
// show it, and a fault on it ends the process at once instead of being reported.
void MarkReporterThread();
// Signal context allowed: whether the calling thread is one of the reporter's own.
bool IsReporterThread();

// The process's threads list.
TVaviroThreadsList& ThreadsList();

}  // namespace dz
