// Walking this process's own stack, the modules list and the threads list.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "capture/modules/AddressResolver.h"
#include "capture/stack/ThreadsList.h"

using namespace dz;

namespace dztest {
// A nested call chain; the walk runs in the innermost procedure.
__attribute__((noinline)) int LevelC(TVaviroStackList& list, int x) {
  // The volatile local needs a real stack slot. Its address, rounded down to 8 bytes, is where the
  // walk begins, so LevelC's own frame lies just above the start.
  volatile int marker = x;
  TWalkRequest request;
  request.stackStart = reinterpret_cast<std::uintptr_t>(&marker) & ~std::uintptr_t(7);
  request.stackTop = CurrentStackBase();
  request.threadId = static_cast<std::uint32_t>(CurrentThreadId());
  TLiveMemory memory;
  TModulesResolver resolver;
  WalkStack(list, request, memory, resolver);
  // The results add up as LevelA(1) calls LevelB(2), which calls LevelC(3). LevelC returns 4,
  // LevelB 5 and LevelA 6, which is the value the test asserts.
  return marker + 1;
}
__attribute__((noinline)) int LevelB(TVaviroStackList& list, int x) {
  const int r = LevelC(list, x + 1);
  // The empty asm with a memory clobber is a compiler barrier after the call. Together with
  // noinline it keeps each level a separate call whose return lands back in this procedure.
  asm volatile("" ::: "memory");
  return r + 1;
}
__attribute__((noinline)) int LevelA(TVaviroStackList& list, int x) {
  const int r = LevelB(list, x + 1);
  asm volatile("" ::: "memory");
  return r + 1;
}

class Walker {
 public:
  __attribute__((noinline)) int Run(TVaviroStackList& list) {
    const int r = LevelA(list, 1);
    asm volatile("" ::: "memory");
    return r;
  }
};
}  // namespace dztest

namespace {
TEST(LiveStack, NestedCallsComeOutInOrderWithTheirNames) {
  TVaviroStackList list;
  dztest::Walker walker;
  ASSERT_EQ(walker.Run(list), 6);
  std::vector<std::string> named;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const TStackEntry& e = list[i];
    // Only named entries whose class begins with dztest count. A name equal to the one before is
    // skipped, so a procedure seen twice in a row is listed once.
    if (e.Kind == TEntryKind::RoutineOnly && e.ClassText.rfind("dztest", 0) == 0)
      if (named.empty() || named.back() != e.ClassText + "::" + e.RoutineText) named.push_back(e.ClassText + "::" + e.RoutineText);
  }
  // LevelC's own frame is above the walk's start; it shows as the procedure that
  // LevelB's direct call enters, then the callers follow, most recent first.
  const std::vector<std::string> expected = {"dztest::LevelC", "dztest::LevelB", "dztest::LevelA",
                                             "dztest::Walker::Run"};
  ASSERT_GE(named.size(), expected.size()) << testing::PrintToString(named);
  // Only the first four names are compared; frames after Run (the test framework) may vary.
  EXPECT_EQ(std::vector<std::string>(named.begin(), named.begin() + 4), expected) << testing::PrintToString(named);
}

TEST(LiveStack, AddressesResolveThroughTheSymbolTables) {
  TStackEntry e;
  // Four bytes into LevelA is still inside it. The namespace comes back as the class text.
  ResolveAddress(reinterpret_cast<std::uintptr_t>(&dztest::LevelA) + 4, 1, false, true, e);
  EXPECT_EQ(e.Kind, TEntryKind::RoutineOnly);
  EXPECT_EQ(e.ClassText, "dztest");
  EXPECT_EQ(e.RoutineText, "LevelA");
  // getpid is found through dlsym, so its entry must name the C library as its module.
  ResolveAddress(reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, "getpid")), 1, false, true, e);
  EXPECT_EQ(e.RoutineText, "getpid");
  ASSERT_NE(e.Module, nullptr);
  EXPECT_NE(e.Module->FileName.find("libc.so"), std::string::npos);
  // An address in the first page belongs to no module and comes back hidden.
  ResolveAddress(0x10, 1, false, true, e);
  EXPECT_EQ(e.Kind, TEntryKind::Hidden);
}

TEST(LiveStack, TheCrashReportersOwnFramesShowNoNames) {
  TStackEntry e;
  // Two bytes into CleanUpEntries lies in the crash reporter's own code. Its name stays empty in a
  // normal report and is shown only when the resolver reports an internal error.
  const auto own = reinterpret_cast<std::uintptr_t>(&CleanUpEntries) + 2;
  ASSERT_TRUE(IsCrashReporterCode(own));
  ResolveAddress(own, 1, false, true, e);
  EXPECT_EQ(e.Kind, TEntryKind::ModuleOnly);
  EXPECT_EQ(e.RoutineText, "");
  TModulesResolver insider;
  insider.ReportingInternalError = true;
  insider.Resolve(own, 1, false, true, e);
  EXPECT_EQ(e.RoutineText, "CleanUpEntries");
  // The unit check goes by the source path, so a path under the crash reporter's sources counts
  // and a user's unit does not.
  EXPECT_TRUE(IsCrashReporterUnit("/src/crash/capture/StackWalker.cpp"));
  EXPECT_FALSE(IsCrashReporterUnit("Unit1.cpp"));
}

TEST(ModulesList, HoldsTheLoadedModulesWithTheirSymbols) {
  TVaviroModulesList modules;
  modules.RefreshModules();
  bool program = false, libc = false;
  for (std::size_t i = 0; i < modules.Count(); ++i) {
    TVaviroModuleInfo& m = modules[i];
    // The symbol tables wait for the first lookup: a report reads only those of the
    // modules its stacks name.
    EXPECT_TRUE(m.ExportsPending && m.Exports.empty()) << m.FileName;
    m.ReadPendingExports();
    if (m.FileName == ExecutablePath()) program = m.ModuleKind == TModuleKind::Program && !m.Exports.empty();
    if (m.FileName.find("libc.so") != std::string::npos) libc = m.ModuleKind == TModuleKind::Library;
    if (i > 0) {
      EXPECT_LT(modules[i - 1].ModuleHandle, m.ModuleHandle);
    }
    if (m.FileName.find('/') != std::string::npos) {  // the vDSO has no file
      EXPECT_GT(m.FileSize, 0u) << m.FileName;
    }
    ASSERT_NE(m.ModuleOptions, nullptr);
    EXPECT_EQ(m.DataVersion, CurrentDataVersion);
  }
  EXPECT_TRUE(program);
  EXPECT_TRUE(libc);
}

TEST(ModulesList, AModuleWhoseFileChangedIsMadeAgain) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(testing::TempDir()) / ("libdzcopy-" + std::to_string(getpid()) + ".so");
  // A private copy of a system library is loaded, so its file can be touched without affecting
  // other modules.
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", copy, fs::copy_options::overwrite_existing);
  void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  TVaviroModulesList modules;
  const auto address = reinterpret_cast<std::uintptr_t>(dlsym(lib, "zlibVersion"));
  // The module entry is created on lookup, and the address must resolve to the exported function.
  TVaviroModuleInfo* first = modules.ModuleEntryOf(address);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FileName, copy.string());
  ASSERT_NE(first->FunctionAt(address), nullptr);
  EXPECT_EQ(first->FunctionAt(address)->Name, "zlibVersion");
  const std::size_t before = modules.Count();
  // Dropping with the file unchanged keeps every entry.
  modules.DropChangedModules();
  EXPECT_EQ(modules.Count(), before);
  // Setting both file times to a fixed older value marks the copy as changed, so the next drop
  // removes exactly its entry.
  struct utimbuf times {1000000000, 1000000000};
  ASSERT_EQ(utime(copy.c_str(), &times), 0);
  modules.DropChangedModules();
  EXPECT_EQ(modules.Count(), before - 1);
  EXPECT_NE(modules.ModuleEntryOf(address), nullptr);  // made again on demand
  dlclose(lib);
  // After dlclose, a refresh must no longer list the copy.
  modules.RefreshModules();
  for (std::size_t i = 0; i < modules.Count(); ++i) EXPECT_NE(modules[i].FileName, copy.string());
  fs::remove(copy);
}

TEST(ThreadsList, AThreadThatExitedIsPrunedAndCopiesKeepTheirOwnEntries) {
  TVaviroThreadsList threads;
  TThreadEntry* main = threads.NewEntry();
  main->Id = CurrentThreadId();
  main->StackBase = CurrentStackBase();
  EXPECT_EQ(main->Reserved, 0x80000000u);

  std::atomic<std::uintptr_t> id{0};
  std::thread worker([&] {
    // The worker registers itself with a thread object and a 64-byte creator stack, then exits.
    // Its entry stays in the list until a prune.
    TThreadEntry* e = threads.NewEntry();
    e->Id = CurrentThreadId();
    e->ThreadObject = 0x1234;
    e->CreatorStack = static_cast<std::uint8_t*>(std::malloc(64));
    e->CreatorStackSize = 64;
    id = e->Id;
  });
  worker.join();
  ASSERT_NE(threads.FindById(id), nullptr);
  EXPECT_EQ(threads.FindByObject(0x1234), threads.FindById(id));
  // The worker is judged a run-time thread relative to the main entry's id.
  EXPECT_TRUE(IsRunTimeThread(*threads.FindById(id), main->Id));

  {
    // A copy starts with both entries and reports itself as a copy. Its prune drops the exited
    // worker from the copy only.
    TVaviroThreadsList copy(threads);
    EXPECT_TRUE(copy.IsCopy());
    EXPECT_EQ(copy.Count(), 2u);
    copy.Prune();  // a copy frees no creator stack: the original's stays valid
    EXPECT_EQ(copy.Count(), 1u);
  }
  EXPECT_EQ(threads.FindById(id)->CreatorStackSize, 64u);
  // Pruning the original removes the worker's entry, and removing the current thread empties the
  // list.
  threads.Prune();
  EXPECT_EQ(threads.Count(), 1u);
  EXPECT_EQ(threads.FindById(id), nullptr);
  EXPECT_NE(threads.FindById(CurrentThreadId()), nullptr);
  threads.RemoveCurrent();
  EXPECT_EQ(threads.Count(), 0u);
}
}  // namespace
