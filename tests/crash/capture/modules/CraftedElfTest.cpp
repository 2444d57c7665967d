// The readers the reporter runs on every loaded module while a failure is processed (ELF
// sections and symbols, the module's own data and its debug data, the external debug
// readers) given crafted files and damaged copies of a real program: none of them
// faults, lets an exception out or sets aside more memory than a bound far below what
// the files ask for. Each file is read in a child process, so that a fault is reported
// with the file that caused it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "CraftedElf.h"
#include "capture/modules/ModuleData.h"
#include "capture/modules/ModuleDataLoader.h"
#include "capture/modules/debuginfo/DebugInfoReaders.h"
#include "capture/modules/debuginfo/ElfSections.h"
#include "x86/CodeMemory.h"
#include "platform/ElfSymbols.h"
#include "platform/FileVersionInfo.h"

// ---- The largest single request for memory, counted in every allocation of this test --

namespace {
std::atomic<std::size_t> largestRequest{0};

void* Allocate(std::size_t size) {
  std::size_t seen = largestRequest.load(std::memory_order_relaxed);
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
using namespace dz;

// Every reader of a module file the reporter has, as it uses them.
void ReadLikeTheReporter(const std::string& path) {
  if (std::string section; ReadElfSection(path, ".dzdata", &section)) {
    ParseModuleData(section, true);
    ParseReporterSymbols(section);
  }
  if (std::string text; ReadElfSection(path, VersionSectionName, &text)) ParseVersionSection(text);
  TElfFunctions functions;
  ReadElfFunctions(path, functions);
  ModuleDataVersion(path);
  TVaviroModuleInfo module;
  module.FileName = path;
  LoadModuleData(module, true);
  if (module.DebugData) {
    // Code bytes the lookups may ask for: none can be read.
    struct TNoMemory : TMemoryAccess {
      bool Read(std::uintptr_t, void*, std::size_t) const override { return false; }
    } memory;
    for (std::uintptr_t address = 0x1000; address < 0x9000; address += 0x31) {
      TOwnLocation where;
      module.DebugData->Lookup(0, address, memory, where);
      module.DebugData->LookupInlined(0, address, memory);
    }
  }
  TElfSections sections;
  if (sections.Read(path)) {
    for (const char* name : {".dzdata", ".symtab", ".debug_info", ".note.gnu.build-id", ".gnu_debuglink"})
      if (const TElfSection* s = sections.Find(name)) sections.Contents(*s);
    sections.BuildId();
    std::string link;
    std::uint32_t crc = 0;
    sections.DebugLink(link, crc);
  }
  if (const auto external = CreateExternalReader(module)) {
    TDZLocationInfo where;
    for (std::uintptr_t address = 0x1000; address < 0x3000; address += 0x40) external->GetLocationInfo(address, where);
  }
}

// How a child's reading ended.
enum : int { ReadOk = 0, TooMuchMemory = 3, ExceptionEscaped = 4 };

// Reads `path` like the reporter in a child process limited to 512 MiB of address
// space; the message is empty when the readers kept every rule.
std::string ReadInChild(const std::string& path, std::size_t maxRequest) {
  const pid_t pid = fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    const rlimit space{rlim_t(512) << 20, rlim_t(512) << 20};
    setrlimit(RLIMIT_AS, &space);
    largestRequest = 0;
    try {
      ReadLikeTheReporter(path);
    } catch (...) {
      _exit(ExceptionEscaped);
    }
    if (largestRequest > maxRequest) {
      std::fprintf(stderr, "largest request: %zu bytes\n", largestRequest.load());
      _exit(TooMuchMemory);
    }
    _exit(ReadOk);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "the readers did not end within 30 seconds";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFSIGNALED(status)) return "the readers ended by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case ReadOk: return {};
    case TooMuchMemory: return "a reader asked for more memory than the bound";
    case ExceptionEscaped: return "an exception escaped a reader";
    default: return "the child ended with " + std::to_string(WEXITSTATUS(status));
  }
}

class CraftedElf : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "crafted-elf-" + std::to_string(getpid());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Write(const std::string& bytes) {
    const std::string path = folder_ + "/module.so";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  std::string folder_;
};

TEST_F(CraftedElf, FilesAskingForHugeSizesAreReadWithinBoundedMemory) {
  // Inflating stops at the largest debug data a module may hold; nothing else comes near.
  const std::size_t bound = MaxInflatedDebugData + (std::size_t(1) << 20);
  for (const crafted::THostile& file : crafted::HostileFiles()) {
    const std::string fault = ReadInChild(Write(file.bytes), bound);
    EXPECT_EQ(fault, "") << file.name;
  }
}

TEST_F(CraftedElf, TheirSectionsAndDataAreRefused) {
  for (const crafted::THostile& file : crafted::HostileFiles()) {
    const std::string path = Write(file.bytes);
    std::string section;
    if (ReadElfSection(path, ".dzdata", &section)) {
      EXPECT_LE(section.size(), file.bytes.size()) << file.name;
      EXPECT_FALSE(ParseModuleData(section, true)) << file.name;
    }
    TVaviroModuleInfo module;
    module.FileName = path;
    LoadModuleData(module, true);
    EXPECT_FALSE(module.HasReporterData) << file.name;
    EXPECT_EQ(module.DebugData, nullptr) << file.name;
  }
}

TEST_F(CraftedElf, InflatingStopsAtItsLimit) {
  const std::string bomb = crafted::ZeroBomb(4);
  EXPECT_FALSE(Inflate(bomb, (std::size_t(4) << 20) - 1));
  const auto whole = Inflate(bomb, std::size_t(4) << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), std::size_t(4) << 20);
}

// Damaged copies of a real program carrying the reporter's data.
TEST_F(CraftedElf, MutatedProgramsNeitherFaultNorThrowNorTakeMuchMemory) {
  constexpr std::uint64_t Seed = 7331;
  constexpr int Cases = 2500;
  constexpr std::size_t Bound = std::size_t(64) << 20;  // the program is some kilobytes
  const std::string base = crafted::Slurp(DZCARRIER);
  ASSERT_FALSE(base.empty());
  const crafted::TLayout layout = crafted::LayoutOf(base);
  ASSERT_GE(layout.Index(".dzdata"), 0) << "the base program carries no reporter data";
  {
    // The unharmed program is read whole: the readers are not simply refusing everything.
    TVaviroModuleInfo module;
    module.FileName = Write(base);
    LoadModuleData(module, true);
    ASSERT_TRUE(module.HasReporterData);
    ASSERT_NE(module.DebugData, nullptr);
  }
  for (int i = 0; i < Cases; ++i) {
    const crafted::TMutant m = crafted::Mutate(base, layout, Seed, static_cast<std::uint64_t>(i));
    const std::string fault = ReadInChild(Write(m.bytes), Bound);
    ASSERT_EQ(fault, "") << m.what;
  }
}
}  // namespace
