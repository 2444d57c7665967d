// Names of linkage stubs: every stub objdump names in the code of real binaries, a call
// of this program through its own stub, and the report of a failure at such a call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ObjdumpListing.h"
#include "x86/DisAsm.h"
#include "x86/PltNames.h"

using namespace dz;

namespace {
// objdump's labels "0000000000016030 <lround@plt>:" in the stub sections.
std::map<std::uint64_t, std::string> ObjdumpStubs(const std::string& file) {
  std::map<std::uint64_t, std::string> stubs;
  const std::string command = "objdump -d -j .plt -j .plt.sec -j .plt.got " + objdump::ShellQuoted(file) + " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return stubs;
  std::string line;
  while (objdump::ReadLine(p, line)) {
    const std::size_t open = line.find(" <"), close = line.rfind("@plt>:");
    if (open == std::string::npos || close == std::string::npos || close + 6 != line.size()) continue;
    const std::string name = line.substr(open + 2, close + 4 - open - 2);
    if (name.rfind("*ABS*", 0) == 0) continue;  // an IFUNC resolved in place: no symbol
    stubs[std::stoull(line.substr(0, open), nullptr, 16)] = name;
  }
  pclose(p);
  return stubs;
}

TEST(PltNames, NameEveryStubObjdumpNames) {
  for (const std::string file : {std::string(DZCRASH), std::string("/lib/x86_64-linux-gnu/libstdc++.so.6"),
                                 std::string("/lib/x86_64-linux-gnu/libc.so.6")}) {
    const auto expected = ObjdumpStubs(file);
    ASSERT_GT(expected.size(), 10u) << file;
    const TPltNames names(file);
    for (const auto& [address, name] : expected) EXPECT_EQ(names.NameAt(address), name) << file << " " << std::hex << address;
    EXPECT_EQ(names.Count(), expected.size()) << file;
    EXPECT_EQ(names.NameAt(expected.begin()->first + 1), "") << file;  // inside a stub
  }
}

TEST(PltNames, FilesWithoutStubsHaveNoNames) {
  EXPECT_EQ(TPltNames("/nonexistent/file").Count(), 0u);
  EXPECT_EQ(TPltNames("/etc/hostname").Count(), 0u);
  const std::string truncated = ::testing::TempDir() + "dzplt-" + std::to_string(getpid());
  {
    std::ifstream in(DZCRASH, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(truncated, std::ios::binary) << head;
  }
  EXPECT_EQ(TPltNames(truncated).Count(), 0u);  // its section table lies past the end
  std::remove(truncated.c_str());
}

__attribute__((noinline)) int CallsThroughItsStub() { return static_cast<int>(getppid()) + 1; }

// The first call or jump target in the code of a routine.
std::uintptr_t FirstBranchTarget(const void* routine) {
  TDisAsm d;
  d.Mode64 = true;
  std::uintptr_t target = 0;
  const auto hook = [&target](std::uintptr_t, std::uintptr_t, std::uintptr_t to, std::string&) {
    if (!target) target = to;
  };
  d.OnCallTarget = hook;
  d.OnJumpTarget = hook;
  const auto* code = static_cast<const std::uint8_t*>(routine);
  for (int at = 0, size = 0; at < 64 && !target; at += size > 0 ? size : 1)
    d.Disassemble(code + at, 16, reinterpret_cast<std::uintptr_t>(code + at), size);
  return target;
}

TEST(PltNames, NameTheStubsOfThisProcess) {
  TLoadedStubNames names;
  const std::uintptr_t target = FirstBranchTarget(reinterpret_cast<const void*>(&CallsThroughItsStub));
  ASSERT_NE(target, 0u);
  EXPECT_EQ(names.NameAt(target), "getppid@plt");
  EXPECT_EQ(names.NameAt(reinterpret_cast<std::uintptr_t>(&CallsThroughItsStub)), "");
  EXPECT_EQ(names.NameAt(16), "");  // in no module
  EXPECT_EQ(CallsThroughItsStub(), static_cast<int>(getppid()) + 1);
}

// A failure thrown from C++ stops at the call of the runtime's throw routine through the
// stub; the report's assembler section names it.
TEST(PltNames, TheReportNamesTheStubOfTheFailingCall) {
  const std::string base = ::testing::TempDir() + "dzpltreport-" + std::to_string(getpid());
  const std::string command = "DZCRASH_LOG=" + objdump::ShellQuoted(base + ".dzl") + " " + DZCRASH + " throw > " +
                              objdump::ShellQuoted(base + ".txt") + " 2>&1";
  std::system(command.c_str());
  std::ifstream in(base + ".txt");
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".txt").c_str());
  std::remove((base + ".dzl").c_str());
  const std::size_t section = report.find("Assembler Information:");
  ASSERT_NE(section, std::string::npos) << report;
  const std::size_t failure = report.find("<-- EXCEPTION", section);
  ASSERT_NE(failure, std::string::npos) << report.substr(section);
  const std::size_t lineStart = report.rfind('\n', failure) + 1;
  const std::string line = report.substr(lineStart, failure - lineStart);
  EXPECT_NE(line.find("call    "), std::string::npos) << line;
  EXPECT_NE(line.find(" (__cxa_throw@plt)"), std::string::npos) << line;
}
}  // namespace
