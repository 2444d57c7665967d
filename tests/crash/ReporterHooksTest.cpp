// A program carrying the crash reporter: its hooks see throws, threads and libraries
// loaded later, while the program runs normally.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "capture/intercept/Interception.h"

using namespace dz;

namespace {
// Runs with no setup of its own, so the engine was already running when the program started. On
// Linux the main thread's id equals the pid.
TEST(ReporterHooks, TheEngineStartedBeforeTheProgramWithTheMainThreadListed) {
  EXPECT_TRUE(Engine().Started);
  EXPECT_FALSE(Engine().UnitsStarting);
  EXPECT_NE(ThreadsList().FindById(static_cast<std::uintptr_t>(getpid())), nullptr);
}

TEST(ReporterHooks, ACaughtThrowIsRecordedButNotReported) {
  int reports = 0;
  // If the handler were called, the caught throw would have been reported. The handler is cleared
  // at the end because GlobalEvents is shared by every test.
  GlobalEvents().ExceptionNotify = [&](TVaviroExceptionRecord&, bool&) { ++reports; };
  try {
    throw std::invalid_argument("capturada");
  } catch (const std::exception&) {
  }
  // The throw is still recorded: the raise address is set and lies in the executable's own module.
  EXPECT_NE(ThreadFailureState().lastRaisedAddress, 0u);
  EXPECT_EQ(ModuleOfAddress(reinterpret_cast<const void*>(ThreadFailureState().lastRaisedAddress)),
            ModuleHandleByName(ExecutablePath()));
  EXPECT_EQ(reports, 0);
  GlobalEvents().ExceptionNotify = nullptr;
}

TEST(ReporterHooks, ALibraryLoadedLaterHasItsThrowsSeen) {
  void* lib = dlopen(DZTHROW, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = reinterpret_cast<void (*)()>(dlsym(lib, "dz_throw_from_library"));
  ASSERT_NE(fn, nullptr);
  // The address is cleared first, so a value left by an earlier test cannot satisfy the module
  // check below.
  ThreadFailureState().lastRaisedAddress = 0;
  try {
    fn();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "da biblioteca");
  }
  // The raise address lies in the same module as fn, which is the library loaded after the program
  // started.
  EXPECT_EQ(ModuleOfAddress(reinterpret_cast<const void*>(ThreadFailureState().lastRaisedAddress)),
            ModuleOfAddress(reinterpret_cast<const void*>(fn)));
  dlclose(lib);
}

TEST(ReporterHooks, NewThreadsAreListedWithTheirCreatorAndLeaveWhenTheyEnd) {
  std::atomic<std::uintptr_t> id{0}, creator{0};
  std::atomic<bool> release{false};
  std::thread t([&] {
    id = CurrentThreadId();
    // The thread reads its own list entry, so the creator it finds was recorded when the thread
    // was created.
    if (const TThreadEntry* e = ThreadsList().FindById(id)) creator = e->CreatorId;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!id) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The thread stays alive until its id has been seen. After join, its entry is gone from the
  // list.
  release = true;
  t.join();
  EXPECT_EQ(creator, CurrentThreadId());
  EXPECT_EQ(ThreadsList().FindById(id), nullptr);
}
}  // namespace
