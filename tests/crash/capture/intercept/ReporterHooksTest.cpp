// A program carrying the crash reporter: its hooks see throws, threads and libraries
// loaded later, while the program runs normally.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "capture/intercept/Interception.h"

using namespace dz;

namespace {
TEST(ReporterHooks, TheEngineStartedBeforeTheProgramWithTheMainThreadListed) {
  EXPECT_TRUE(Engine().Started);
  EXPECT_FALSE(Engine().UnitsStarting);
  // On Linux the main thread's id equals the process id, so the main thread is looked up by
  // getpid().
  EXPECT_NE(ThreadsList().FindById(static_cast<std::uintptr_t>(getpid())), nullptr);
}

TEST(ReporterHooks, ACaughtThrowIsRecordedButNotReported) {
  int reports = 0;
  // The counter would rise if a caught throw were reported; the handler is cleared at the end so
  // later tests run without it.
  GlobalEvents().ExceptionNotify = [&](TVaviroExceptionRecord&, bool&) { ++reports; };
  try {
    throw std::invalid_argument("capturada");
  } catch (const std::exception&) {
  }
  // The throw site is recorded even though the exception is caught, and it lies in this program's
  // own module.
  EXPECT_NE(ThreadFailureState().lastRaisedAddress, 0u);
  EXPECT_EQ(ModuleOfAddress(reinterpret_cast<const void*>(ThreadFailureState().lastRaisedAddress)),
            ModuleHandleByName(ExecutablePath()));
  EXPECT_EQ(reports, 0);
  GlobalEvents().ExceptionNotify = nullptr;
}

[[gnu::noinline]] void FailInsideAStep() { throw std::runtime_error("passo falhou"); }

// The records of a failing step and of a warning name where the exception was thrown.
TEST(ReporterHooks, InternalErrorsAndWarningsNameTheThrow) {
  // Set by hand so that the report's LastExcept line can be checked.
  Engine().LastFailureClass = "EDatabaseError";  // as the processing of a failure leaves it
  std::string report, warning;
  try {
    FailInsideAStep();
  } catch (...) {
    report = InternalErrorText("7");
    warning = WarningText(TDidaziZezErrorCode::eeLogError, "[Log] passo falhou");
  }
  const std::uintptr_t thrown = ThreadFailureState().lastRaisedAddress;
  ASSERT_NE(thrown, 0u);
  char address[32];
  // The expected address is the throw site as at least eight uppercase hex digits, the form the
  // report and the warning print.
  std::snprintf(address, sizeof address, "%08lX", static_cast<unsigned long>(thrown));
  std::string dump;
  // The report dumps the 32 bytes at the throw site, each written as $XX followed by a space.
  for (int i = 0; i < 32; ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "$%02X ", reinterpret_cast<const std::uint8_t*>(thrown)[i]);
    dump += item;
  }
  const std::string program = FilePart(ExecutablePath());
  for (const std::string& line : {"\r\nDump      : " + dump + "\r\n", std::string("\r\nSection   : 7\r\n"),
                                  std::string("\r\nLastExcept: EDatabaseError\r\n"),
                                  "\r\nAddress   : " + std::string(address) + " (" + program + ")\r\n",
                                  std::string("\r\nException : std::runtime_error\r\n"),
                                  std::string("\r\nMessage   : passo falhou\r\n"),
                                  "\r\nCall Stack: " + std::string(address) + " " + program + " ReporterHooksTest.cpp"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  // Both the throwing routine and the test that caught it must appear by name in the report's call
  // stack.
  EXPECT_NE(report.find("FailInsideAStep"), std::string::npos) << report;
  EXPECT_NE(report.find("InternalErrorsAndWarningsNameTheThrow"), std::string::npos) << "the catching caller\n" << report;
  EXPECT_EQ(warning, "[WARNING] - Code: eeLogError - Address: " + std::string(address) +
                         " - Message: \"[Log] passo falhou\"");
  // Outside a catch no exception is being handled.
  EXPECT_EQ(WarningText(TDidaziZezErrorCode::eeShowError, "x"), "[WARNING] - Code: eeShowError - Address: 00000000 - Message: \"x\"");
}

TEST(ReporterHooks, ALibraryLoadedLaterHasItsThrowsSeen) {
  void* lib = dlopen(DZTHROW, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = reinterpret_cast<void (*)()>(dlsym(lib, "dz_throw_from_library"));
  ASSERT_NE(fn, nullptr);
  // Cleared first, so that an address left by an earlier throw cannot match.
  ThreadFailureState().lastRaisedAddress = 0;
  try {
    fn();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "da biblioteca");
  }
  // The recorded throw site lies in the library, even though it was loaded after the reporter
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
    // The lookup runs inside the new thread while it is still listed; the thread then waits on
    // `release`, so it cannot end before its id is published.
    if (const TThreadEntry* e = ThreadsList().FindById(id)) creator = e->CreatorId;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!id) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release = true;
  t.join();
  // The creator recorded for the thread is the test's thread, and after join its entry is gone
  // from the list.
  EXPECT_EQ(creator, CurrentThreadId());
  EXPECT_EQ(ThreadsList().FindById(id), nullptr);
}
}  // namespace
