// Minidumps of this test process: written from its own thread, whose registers getcontext
// takes inside a chain of functions that are never inlined, read back with the same
// registers, modules, memory and texts, opened by lldb, which must show the chain, the
// registers and the build ids, and damaged in every part for dztool, which must refuse
// each damage with a message, within bounded memory. Beside them: the stacks' limits,
// copies and unreadable pages, the writable mappings of a full dump, and the writer's
// refusals and write failures.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BoundedRun.h"
#include "minidump/MinidumpFormat.h"
#include "minidump/MinidumpReader.h"
#include "minidump/MinidumpWriter.h"


using namespace dz;

// The chain lldb must show, outside any namespace so that its names are plain. Each level
// does something after its call, so that no call becomes a jump.
using TAtContext = void (*)(const ucontext_t&);

// Takes the registers with getcontext inside the innermost frame, so the captured rip and rsp lie
// in this function. It then hands them to `at` while this frame and its callers' frames are still
// on the stack, so the stack the writer copies still holds the return addresses into
// MinidumpChainMiddle and MinidumpChainOuter.
__attribute__((noinline)) void MinidumpChainInner(TAtContext at) {
  // Zeroed first, so any field that getcontext does not set reads as zero rather than as leftover
  // stack bytes.
  ucontext_t context{};
  // These registers are both what the dump is written from and, through Self->content, what every
  // test compares the dump's registers against.
  getcontext(&context);
  at(context);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void MinidumpChainMiddle(TAtContext at) {
  MinidumpChainInner(at);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void MinidumpChainOuter(TAtContext at) {
  MinidumpChainMiddle(at);
  asm volatile("" ::: "memory");
}

namespace {

using dztest::ReadFile;
using dztest::WriteFile;

// Formats as "0x" plus lowercase hex digits with no padding, so 255 becomes "0xff". The 24 bytes
// hold "0x", up to 16 digits and the NUL. The tests compare these strings so that a mismatch
// prints both values in hex.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// Two lowercase digits per byte, in order: the bytes {0x0a, 0xff} give "0aff". Build ids and the
// FXSAVE area are compared as this text.
std::string HexBytes(const void* data, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<const std::uint8_t*>(data)[i]);
    hex += b;
  }
  return hex;
}

// ---- the process's mappings and loaded objects, read here independently of the writer ----

struct TMap {
  // Values parsed from one line of /proc/self/maps; end is exclusive.
  std::uint64_t start = 0, end = 0, offset = 0;
  std::string perms, path;
};

// Parses each "start-end perms offset dev inode path" line; dev and inode are skipped by %*s.
// Lines yielding fewer than the four counted conversions are dropped, and %n does not count toward
// that number.
std::vector<TMap> ParseMaps(const std::string& text) {
  std::vector<TMap> maps;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    TMap m;
    // Holds up to seven characters plus the NUL, matching %7s.
    char perms[8] = {};
    int pathAt = 0;
    // For example, "7f12a000-7f12c000 r-xp 00001000 08:01 1234 /usr/lib/libc.so.6" gives start
    // 0x7f12a000, end 0x7f12c000, perms "r-xp", offset 0x1000, and path "/usr/lib/libc.so.6".
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s %" SCNx64 " %*s %*s %n", &m.start, &m.end, perms, &m.offset,
                    &pathAt) < 4)
      continue;
    m.perms = perms;
    // pathAt stays 0 when %n was not reached, and then path stays empty.
    if (pathAt > 0) m.path = line.substr(static_cast<std::size_t>(pathAt));
    maps.push_back(m);
  }
  return maps;
}

// Returns the first mapping that contains the address, but only if it is readable. An address
// inside an unreadable mapping gives nullptr at once rather than a later match.
const TMap* ReadableMapOf(const std::vector<TMap>& maps, std::uint64_t address) {
  for (const TMap& m : maps)
    if (address >= m.start && address < m.end) return m.perms[0] == 'r' ? &m : nullptr;
  return nullptr;
}

// A loaded object as the dynamic loader gives it: the end of its image (its highest loaded
// segment, page-rounded) and its GNU build id (hex; empty when it has none).
struct TLoadedImage {
  // An absolute address: the load bias plus the highest PT_LOAD end, rounded up.
  std::uint64_t end = 0;
  std::string buildId;
};

// Every loaded object, by the lowest page of its loaded segments.
std::map<std::uint64_t, TLoadedImage> LoadedImages() {
  std::map<std::uint64_t, TLoadedImage> images;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // lowest starts at UINT64_MAX so that an object with no PT_LOAD segment can be recognised
        // and left out when the loop ends.
        std::uint64_t lowest = UINT64_MAX, highest = 0;
        std::string id;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD) {
            // Rounds to 4096-byte pages. For p_vaddr 0x1234 and p_memsz 0x100, lowest is 0x1000
            // and highest is (0x1334 + 0xFFF) & ~0xFFF = 0x2000.
            lowest = std::min<std::uint64_t>(lowest, ph.p_vaddr & ~std::uint64_t{0xFFF});
            highest = std::max<std::uint64_t>(highest, (ph.p_vaddr + ph.p_memsz + 0xFFF) & ~std::uint64_t{0xFFF});
          }
          if (ph.p_type != PT_NOTE) continue;
          // The notes are read in place from the loaded image, at the load bias plus the segment's
          // vaddr.
          const auto* notes = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
          // Each note is three 32-bit words (namesz, descsz, type), then the name padded to 4
          // bytes, then the descriptor padded to 4 bytes. The loop stops once fewer than 12 bytes
          // remain for a header.
          for (std::size_t pos = 0; pos + 12 <= ph.p_memsz;) {
            std::uint32_t h[3];
            std::memcpy(h, notes + pos, sizeof h);
            // The descriptor's offset: for a note at pos 0 with namesz 4, desc = 0 + 12 + 4 = 16.
            const std::size_t desc = pos + 12 + ((h[0] + 3) & ~3u);
            // Only a build-id note named "GNU" with its NUL (namesz 4) counts; a later match
            // replaces an earlier one.
            if (h[2] == NT_GNU_BUILD_ID && h[0] == 4 && std::memcmp(notes + pos + 12, "GNU", 4) == 0)
              id = HexBytes(notes + desc, h[1]);
            // Steps to the next note: with descsz 20 at desc 16, pos becomes 36.
            pos = desc + ((h[1] + 3) & ~3u);
          }
        }
        // Keyed by the absolute lowest page. Returning 0 lets dl_iterate_phdr go on to the next
        // object.
        if (lowest != UINT64_MAX)
          (*static_cast<std::map<std::uint64_t, TLoadedImage>*>(data))[info->dlpi_addr + lowest] = {
              info->dlpi_addr + highest, id};
        return 0;
      },
      &images);
  return images;
}

// ---- running programs: dztool and lldb ----

using dz::test::TRun;

// Runs `args` in `folder`, its output in files there; with `limitSpace` under a 512 MiB
// limit of its address space. Killed when it has not ended after `seconds` (a guard
// against a hang, never a measure).
TRun RunProgram(const std::vector<std::string>& args, const std::string& folder, bool limitSpace, int seconds) {
  // Converts the flag to a byte count: 512 << 20 = 536870912 when limitSpace is set, otherwise 0
  // is passed.
  return dz::test::RunBounded(args, folder, limitSpace ? rlim_t(512) << 20 : 0, seconds);
}

// ---- comparing registers ----

void ExpectSameRegisters(const TDumpRegisters& got, const TDumpRegisters& want, const std::string& what) {
  // Each register is paired with its name so that a failure says which one differs. For eflags,
  // only the low 32 bits on both sides are compared.
  const std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>> values[] = {
      {"rax", {got.Rax, want.Rax}}, {"rbx", {got.Rbx, want.Rbx}}, {"rcx", {got.Rcx, want.Rcx}},
      {"rdx", {got.Rdx, want.Rdx}}, {"rsi", {got.Rsi, want.Rsi}}, {"rdi", {got.Rdi, want.Rdi}},
      {"rbp", {got.Rbp, want.Rbp}}, {"rsp", {got.Rsp, want.Rsp}}, {"r8", {got.R8, want.R8}},
      {"r9", {got.R9, want.R9}},    {"r10", {got.R10, want.R10}}, {"r11", {got.R11, want.R11}},
      {"r12", {got.R12, want.R12}}, {"r13", {got.R13, want.R13}}, {"r14", {got.R14, want.R14}},
      {"r15", {got.R15, want.R15}}, {"rip", {got.Rip, want.Rip}}, {"eflags", {got.Eflags & 0xFFFFFFFF, want.Eflags & 0xFFFFFFFF}},
      {"cs", {got.Cs, want.Cs}},    {"ds", {got.Ds, want.Ds}},    {"es", {got.Es, want.Es}},
      {"fs", {got.Fs, want.Fs}},    {"gs", {got.Gs, want.Gs}},    {"ss", {got.Ss, want.Ss}}};
  // Comparing the Hex strings makes gtest print both values in hex.
  for (const auto& [name, pair] : values) EXPECT_EQ(Hex(pair.first), Hex(pair.second)) << what << ": " << name;
  EXPECT_EQ(got.HasFloatingPoint, want.HasFloatingPoint) << what;
  // A difference in whether a floating-point area is present has already been reported on the line
  // before, so the FXSAVE bytes are compared only when both sides have one.
  if (got.HasFloatingPoint && want.HasFloatingPoint) {
    EXPECT_EQ(HexBytes(got.Fxsave, sizeof got.Fxsave), HexBytes(want.Fxsave, sizeof want.Fxsave)) << what << ": FXSAVE area";
  }
}

// ---- the dump of this process ----

// Variables whose values must not leave the process, and others that must stay.
struct TVariable {
  // The variable's name, the part the writer judges by.
  const char* name;
  const char* value;
  // True when the dump must carry "<removed>" in place of the value.
  bool secret;
};
// These entries are appended to the real environment handed to the writer. The tests then expect
// each secret's value to read "<removed>" and every other value to be unchanged; the set includes
// a lower-case name and an empty value.
const TVariable Variables[] = {
    {"DZ_TEST_DB_PASSWORD", "hunter2", true},
    {"dz_test_api_secret", "lower-case name", true},
    {"DZ_TEST_GITHUB_TOKEN", "ghp_0123", true},
    {"DZ_TEST_SSH_AUTH_SOCK", "/tmp/agent.1", true},
    {"DZ_TEST_ACCESS_KEY_ID", "AKIA0123", true},
    {"DZ_TEST_CREDENTIALS_FILE", "/etc/creds", true},
    {"DZ_TEST_COOKIE_JAR", "jar", true},
    {"DZ_TEST_SESSION_ID", "42", true},
    {"DZ_TEST_PASSPHRASE", "open sesame", true},
    {"DZ_TEST_EMPTY_TOKEN", "", true},
    {"DZ_TEST_HOME", "/home/dz", false},
    {"DZ_TEST_NOTE", "my password is swordfish", false},  // only the name counts
    {"DZ_TEST_EQUALS", "a=b=c", false},
};

// The failure's address: a block of this program's data, with a pattern the dump must carry.
char FailureBlock[4096];

// State shared by SetUpTestSuite, WriteSelfDump (reached through the chain) and the tests. content
// keeps exactly what the writer was given, so the tests compare the file against it rather than
// against a fresh read.
struct TSelfDump {
  std::string folder, path;
  // The live-memory reader through which the writer reads this process.
  TLiveMemory memory;
  TMinidumpContent content;
  std::vector<std::uint8_t> aboveSp;  // the stack's bytes from the stack pointer up, as written
  // Stays false until WriteSelfDump's write succeeds; SetUp checks it before every test.
  bool written = false;
  std::string error;
};
// A global, because WriteSelfDump is passed as a plain function pointer with no data argument. It
// is set in SetUpTestSuite before the chain runs.
TSelfDump* Self = nullptr;

// Runs inside MinidumpChainInner's frame. It builds a Stacks dump with one thread that carries the
// captured registers, and an exception for that same thread. No real fault happens: the signal,
// the code and the address are only written into the dump.
void WriteSelfDump(const ucontext_t& context) {
  TMinidumpContent& c = Self->content;
  c.Pid = getpid();
  c.Kind = TMinidumpKind::Stacks;
  c.Threads = {TDumpThread{static_cast<std::uint32_t>(gettid()), DumpRegistersOf(context), {}}};
  // The address sits in the middle of FailureBlock, so the 512 bytes on either side lie inside the
  // 4096-byte patterned block that the memory test compares byte for byte.
  c.Exception = {static_cast<std::uint32_t>(gettid()), SIGSEGV, SEGV_ACCERR, reinterpret_cast<std::uintptr_t>(FailureBlock + 2048)};
  // The /proc and /etc texts are read once, at write time; the text test compares the dump against
  // these same strings.
  c.Maps = ReadFile("/proc/self/maps");
  c.Status = ReadFile("/proc/self/status");
  c.CommandLine = ReadFile("/proc/self/cmdline");
  c.Environment = ReadFile("/proc/self/environ");
  // Each entry is appended after the real environment and ends in a NUL, so the dump's entries can
  // be counted by their NULs.
  for (const TVariable& v : Variables) c.Environment += std::string(v.name) + "=" + v.value + '\0';
  c.Environment += std::string("DZ_TEST_BARE_TOKEN") + '\0';  // no '=': stays as it is
  c.CpuInfo = ReadFile("/proc/cpuinfo");
  c.OsRelease = ReadFile("/etc/os-release");
  c.Memory = &Self->memory;
  // Records 4096 bytes upward from the captured stack pointer. This function's own frame lies
  // below that pointer on the downward-growing x86-64 stack, so these bytes should match what the
  // writer then reads.
  const auto* sp = reinterpret_cast<const std::uint8_t*>(c.Threads[0].Registers.Rsp);
  Self->aboveSp.assign(sp, sp + 4096);
  const int fd = open(Self->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // If open fails, WriteMinidump is never called: written stays false and error stays empty.
  Self->written = fd >= 0 && WriteMinidump(fd, c, Self->error);
  // Closed only when open succeeded.
  if (fd >= 0) close(fd);
}

// MAP_FAILED marks "not mapped", so TearDownTestSuite unmaps only a mapping that succeeded.
void* ReadCopy = MAP_FAILED;

class MinidumpSelf : public testing::Test {
 protected:
  // Runs once for the suite, in this order: fill the pattern, make the folder, map the extra page,
  // then run the chain, which writes the one dump all tests read. The page is mapped before the
  // chain, so it appears in the maps text the writer receives.
  static void SetUpTestSuite() {
    // The byte pattern is i * 7 + 3, truncated to a byte: byte 0 is 3, byte 1 is 10, byte 40 is
    // 283 mod 256 = 27.
    for (std::size_t i = 0; i < sizeof FailureBlock; ++i) FailureBlock[i] = static_cast<char>(i * 7 + 3);
    Self = new TSelfDump;
    // The process id in the name keeps concurrent runs apart.
    Self->folder = testing::TempDir() + "minidump-" + std::to_string(getpid());
    std::filesystem::create_directories(Self->folder);
    Self->path = Self->folder + "/self.dmp";
    // A page of this program's file mapped to be read, far from its image.
    const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    // Maps the second page of this program's file read-only and private. The kernel places it away
    // from the image, and the module test checks that it does not count toward the program's
    // module size.
    ReadCopy = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, self, 4096);
    close(self);
    MinidumpChainOuter(&WriteSelfDump);
  }
  // Removes the folder with the dump and every damaged copy written into it.
  static void TearDownTestSuite() {
    if (ReadCopy != MAP_FAILED) munmap(ReadCopy, 4096);
    std::filesystem::remove_all(Self->folder);
    delete Self;
    Self = nullptr;
  }
  // Each test opens the dump afresh into its own file_. An ASSERT stops the test with the writer's
  // message if the one-time write failed.
  void SetUp() override {
    ASSERT_TRUE(Self->written) << Self->error;
    std::string error;
    ASSERT_TRUE(file_.Open(Self->path, error)) << error;
  }
  // What the reader parsed from the file.
  const TMinidumpSummary& Dump() const { return file_.Summary(); }
  // The registers the writer was given, not the ones read back.
  const TDumpRegisters& Registers() const { return Self->content.Threads[0].Registers; }
  TMinidumpFile file_;
};

TEST_F(MinidumpSelf, TheThreadAndTheFailureKeepTheirRegisters) {
  const TMinidumpSummary& d = Dump();
  ASSERT_EQ(d.Threads.size(), 1u);
  EXPECT_EQ(d.Threads[0].Tid, static_cast<std::uint32_t>(gettid()));
  // The thread's context must declare exactly these four parts.
  EXPECT_EQ(d.Threads[0].ContextFlags, MdContextControl | MdContextInteger | MdContextSegments | MdContextFloatingPoint);
  ExpectSameRegisters(d.Threads[0].Registers, Registers(), "the thread");
  ASSERT_TRUE(d.HasFailure);
  EXPECT_EQ(d.Failure.Tid, static_cast<std::uint32_t>(gettid()));
  EXPECT_EQ(d.Failure.Code, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(d.Failure.Flags, static_cast<std::uint32_t>(SEGV_ACCERR));
  EXPECT_EQ(d.Failure.Address, reinterpret_cast<std::uintptr_t>(FailureBlock + 2048));
  // The failure's registers are expected to equal the thread's, because the exception names that
  // thread.
  ExpectSameRegisters(d.Failure.Registers, Registers(), "the failure");
  ASSERT_TRUE(d.HasProcessId);
  EXPECT_EQ(d.ProcessId, static_cast<std::uint32_t>(getpid()));
}

TEST_F(MinidumpSelf, TheSystemIsThisOne) {
  const TMinidumpSummary& d = Dump();
  ASSERT_TRUE(d.HasSystem);
  EXPECT_EQ(d.System.Architecture, MdArchitectureAmd64);
  EXPECT_EQ(d.System.Platform, MdPlatformLinux);
  // At least one processor.
  EXPECT_GE(d.System.Processors, 1);
  // The CPU vendor text is expected to be 12 characters long.
  EXPECT_EQ(d.System.Vendor.size(), 12u) << d.System.Vendor;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  // CsdVersion must contain the kernel release text as uname reports it.
  EXPECT_NE(d.System.CsdVersion.find(u.release), std::string::npos) << d.System.CsdVersion;
  unsigned major = 0, minor = 0;
  // Major and minor come from the release's leading numbers: "6.8.0-..." gives 6 and 8.
  ASSERT_EQ(std::sscanf(u.release, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(d.System.Major, major);
  EXPECT_EQ(d.System.Minor, minor);
}

// Checks the modules against LoadedImages, which is read independently of the writer; modules are
// matched by their base address.
TEST_F(MinidumpSelf, EveryLoadedElfFileIsAModuleWithItsBuildId) {
  const std::vector<TMap> maps = ParseMaps(Self->content.Maps);
  std::map<std::uint64_t, const TMinidumpModule*> byBase;
  // Index of the dump's modules by base address.
  for (const TMinidumpModule& m : Dump().Modules) byBase[m.Base] = &m;
  int checked = 0;
  for (const auto& [base, image] : LoadedImages()) {
    // Objects without a build id are not checked.
    if (image.buildId.empty()) continue;
    const TMap* first = ReadableMapOf(maps, base);
    if (!first || first->path.empty() || first->path[0] != '/') continue;  // the vdso
    // Counts only objects whose first page is a readable mapping of an absolute path.
    ++checked;
    const auto found = byBase.find(base);
    ASSERT_NE(found, byBase.end()) << first->path << " at " << Hex(base) << " is not among the modules";
    const TMinidumpModule& module = *found->second;
    EXPECT_EQ(module.Name, first->path);
    EXPECT_EQ(module.CvSignature, MdCvElfBuildId) << module.Name;
    EXPECT_EQ(module.BuildId, image.buildId) << module.Name;
    // Its file's mappings inside its image; the copy of a part of this program mapped
    // elsewhere (as the reporter maps its own debug data) is no part of it.
    std::uint64_t end = 0;
    // The expected end is that of the last mapping of the same file that starts inside [base,
    // image end). For example, with base 0x1000, image end 0x5000, and mappings 0x1000-0x2000,
    // 0x2000-0x4000 and a copy at 0x9000-0xa000, end is 0x4000 and the size is 0x3000.
    for (const TMap& m : maps)
      if (m.path == first->path && m.start >= base && m.start < image.end) end = std::max(end, m.end);
    EXPECT_EQ(module.Size, end - base) << module.Name;
  }
  // Ensures the loop checked something rather than passing vacuously.
  EXPECT_GT(checked, 0);
  // This program itself: its code lies inside its module.
  const auto code = reinterpret_cast<std::uintptr_t>(&MinidumpChainInner);
  EXPECT_TRUE(std::any_of(Dump().Modules.begin(), Dump().Modules.end(), [&](const TMinidumpModule& m) {
    // The module holding it must bear the resolved path of /proc/self/exe.
    return code >= m.Base && code < m.Base + m.Size && m.Name == std::filesystem::read_symlink("/proc/self/exe").string();
  }));
}

TEST_F(MinidumpSelf, MemoryHoldsTheStackAndTheNeighbourhoodsWithoutOverlaps) {
  const TMinidumpSummary& d = Dump();
  std::vector<TMinidumpMemory> ranges = d.Memory;
  // After sorting by start, checking neighbours is enough: each range must begin at or after the
  // end of the one before it.
  std::sort(ranges.begin(), ranges.end(), [](const TMinidumpMemory& a, const TMinidumpMemory& b) { return a.Start < b.Start; });
  for (std::size_t i = 1; i < ranges.size(); ++i)
    EXPECT_GE(ranges[i].Start, ranges[i - 1].Start + ranges[i - 1].Size) << "ranges " << Hex(ranges[i - 1].Start) << " and " << Hex(ranges[i].Start) << " overlap";

  // The stack: from the red zone below the stack pointer up to the end of its mapping.
  const std::vector<TMap> maps = ParseMaps(Self->content.Maps);
  const std::uint64_t sp = Registers().Rsp;
  const TMap* stack = ReadableMapOf(maps, sp);
  ASSERT_NE(stack, nullptr);
  ASSERT_EQ(d.Threads.size(), 1u);
  const TMinidumpThread& thread = d.Threads[0];
  // The stack starts 128 bytes below the stack pointer and ends at the smaller of the mapping's
  // end and start + 512 KiB. With sp 0x7fff0000 and a mapping ending at 0x7fff2000, the start is
  // 0x7ffeff80 and the end is min(0x7fff2000, 0x8006ff80) = 0x7fff2000.
  EXPECT_EQ(Hex(thread.StackStart), Hex(sp - 128));
  EXPECT_EQ(Hex(thread.StackStart + thread.StackSize), Hex(std::min(stack->end, sp - 128 + (512 << 10))));
  // The thread's stack descriptor points at the very bytes of the memory list.
  EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const TMinidumpMemory& m) {
    // The descriptor must point inside a memory-list range, at that range's RVA plus the stack's
    // offset into it, so that the stack is not a second copy of the same bytes.
    return m.Start <= thread.StackStart && thread.StackStart + thread.StackSize <= m.Start + m.Size &&
           m.Rva + (thread.StackStart - m.Start) == thread.StackRva;
  }));
  std::vector<std::uint8_t> bytes(Self->aboveSp.size());
  // The 4096 bytes read back from the dump at sp must match those recorded at write time.
  ASSERT_TRUE(file_.ReadMemory(sp, bytes.data(), bytes.size()));
  EXPECT_TRUE(bytes == Self->aboveSp) << "the stack's bytes above the stack pointer differ";

  // 1 KiB around the failure's address and around every register pointing into a readable mapping.
  const TDumpRegisters& r = Registers();
  // The failure's address and every general register. Values that fall in no readable mapping,
  // such as small integers, are skipped below.
  const std::pair<const char*, std::uint64_t> values[] = {
      {"failure", d.Failure.Address}, {"rip", r.Rip}, {"rsp", r.Rsp}, {"rbp", r.Rbp}, {"rax", r.Rax}, {"rbx", r.Rbx},
      {"rcx", r.Rcx},  {"rdx", r.Rdx}, {"rsi", r.Rsi}, {"rdi", r.Rdi}, {"r8", r.R8},   {"r9", r.R9},
      {"r10", r.R10},  {"r11", r.R11}, {"r12", r.R12}, {"r13", r.R13}, {"r14", r.R14}, {"r15", r.R15}};
  for (const auto& [name, value] : values) {
    const TMap* m = ReadableMapOf(maps, value);
    if (!m) continue;
    // The window is clamped to the mapping. For a value 100 bytes above m.start, from is m.start
    // and to is value + 512, giving 612 bytes.
    const std::uint64_t from = std::max(m->start, value - 512), to = std::min(m->end, value + 512);
    std::vector<std::uint8_t> around(to - from);
    EXPECT_TRUE(file_.ReadMemory(from, around.data(), around.size())) << name << " " << Hex(value);
    // Only the failure's window is compared with live memory, because FailureBlock has not changed
    // since the write, while what the registers point at may have.
    if (value == d.Failure.Address) {
      EXPECT_EQ(std::memcmp(around.data(), reinterpret_cast<const void*>(from), around.size()), 0);
    }
  }
}

TEST_F(MinidumpSelf, TheTextsAreCarriedAndTheEnvironmentsSecretsRemoved) {
  const TMinidumpSummary& d = Dump();
  const TMinidumpContent& c = Self->content;
  EXPECT_EQ(d.Maps, c.Maps);
  EXPECT_EQ(d.Status, c.Status);
  EXPECT_EQ(d.CommandLine, c.CommandLine);
  EXPECT_EQ(d.CpuInfo, c.CpuInfo);
  EXPECT_EQ(d.OsRelease, c.OsRelease);
  std::map<std::string, std::string> values;
  std::size_t entries = 0;
  // Splits at NULs, and the last entry runs to the end when no NUL closes it. A name without '='
  // maps to "(no value)", and a later duplicate name replaces an earlier one.
  for (std::size_t pos = 0; pos < d.Environment.size();) {
    std::size_t end = d.Environment.find('\0', pos);
    if (end == std::string_view::npos) end = d.Environment.size();
    const std::string entry(d.Environment.substr(pos, end - pos));
    const std::size_t equals = entry.find('=');
    // Only the first '=' splits: "DZ_TEST_EQUALS=a=b=c" gives the name DZ_TEST_EQUALS and the
    // value "a=b=c".
    values[entry.substr(0, equals)] = equals == std::string::npos ? "(no value)" : entry.substr(equals + 1);
    ++entries;
    pos = end + 1;
  }
  // The number of entries must equal the number of NULs in the environment given to the writer, so
  // no entry was dropped or added; that environment ends in a NUL.
  EXPECT_EQ(entries, static_cast<std::size_t>(std::count(c.Environment.begin(), c.Environment.end(), '\0')));
  for (const TVariable& v : Variables) {
    ASSERT_TRUE(values.count(v.name)) << v.name;
    // A secret's value must read "<removed>"; every other value must be unchanged.
    EXPECT_EQ(values[v.name], v.secret ? "<removed>" : v.value) << v.name;
  }
  EXPECT_EQ(values["DZ_TEST_BARE_TOKEN"], "(no value)");
  // The secret must appear nowhere in the dump's environment, not just be gone from its own entry.
  EXPECT_EQ(d.Environment.find("hunter2"), std::string_view::npos);
}

// lldb's output for commands on the dump and this program.
TRun Lldb(const std::vector<std::string>& commands) {
  // Batch mode (-b) with --no-lldbinit keeps local settings out of the output. lldb gets the dump
  // as the core and this program as the executable, for its symbols.
  std::vector<std::string> args = {"/usr/bin/lldb", "--no-lldbinit", "--core", Self->path,
                                   std::filesystem::read_symlink("/proc/self/exe").string(), "-b"};
  for (const std::string& command : commands) {
    args.push_back("-o");
    args.push_back(command);
  }
  // No address-space limit; the 300 seconds only guard against a hang.
  return RunProgram(args, Self->folder, false, 300);
}

// The first "name = 0x..." value in lldb's output.
std::uint64_t LldbRegister(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(" " + name + " = 0x");
  // Skips the leading space, the name and " = 0x", that is name.size() + 6 characters, then parses
  // hex. It returns 0 when the name is absent, which then fails the comparison.
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + name.size() + 6, nullptr, 16);
}

TEST_F(MinidumpSelf, LldbShowsTheChainTheRegistersAndTheBuildIds) {
  // Skipped rather than failed where lldb is not installed at that path.
  if (access("/usr/bin/lldb", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/lldb";
  const TRun run = Lldb({"thread backtrace", "register read rip rsp", "image list"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string& out = run.out;

  std::size_t previous = 0;
  for (const char* level : {"frame #0", "MinidumpChainInner", "MinidumpChainMiddle", "MinidumpChainOuter"}) {
    // Each level is searched from where the previous one was found, so all four must appear in
    // this order.
    const std::size_t at = out.find(level, previous);
    EXPECT_NE(at, std::string::npos) << level << " is missing or out of order in lldb's backtrace:\n" << out;
    if (at != std::string::npos) previous = at;
  }
  // The stop reason comes from the signal in the exception stream.
  EXPECT_NE(out.find("stop reason = signal SIGSEGV"), std::string::npos) << out;
  // Compared with the registers given to the writer.
  EXPECT_EQ(Hex(LldbRegister(out, "rip")), Hex(Registers().Rip)) << out;
  EXPECT_EQ(Hex(LldbRegister(out, "rsp")), Hex(Registers().Rsp)) << out;

  // "[  3] 0A1B2C3D-...-... 0x00007f... /usr/lib/x86_64-linux-gnu/libc.so.6"
  std::map<std::string, std::string> uuidByPath;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Only lines beginning with "[" are parsed, as image-list entries.
    if (line.rfind("[", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string uuid, address, path;
    words >> uuid >> address >> path;
    // Dashes are removed and letters lowercased, so lldb's UUID matches the build id's hex text.
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    for (char& ch : uuid) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    uuidByPath[path] = uuid;
  }
  int compared = 0;
  // Every module with a build id must be in lldb's list, under its exact path, with the same id.
  for (const TMinidumpModule& m : Dump().Modules) {
    if (m.BuildId.empty()) continue;
    ASSERT_TRUE(uuidByPath.count(m.Name)) << m.Name << " is not in lldb's image list:\n" << out;
    EXPECT_EQ(uuidByPath[m.Name], m.BuildId) << m.Name;
    ++compared;
  }
  // At least one module was compared.
  EXPECT_GT(compared, 0);
}

// ---- damaged dumps for dztool ----

void Patch32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
  // A too-short buffer fails the test and returns from this helper only, leaving the bytes
  // unchanged. The value is copied in host byte order.
  ASSERT_LE(offset + 4, bytes.size());
  std::memcpy(bytes.data() + offset, &value, 4);
}

// The label printed on a failure, and the whole damaged file.
struct TDamage {
  std::string what;
  std::string bytes;
};

TEST_F(MinidumpSelf, DztoolListsTheDumpAndRefusesEveryDamage) {
  // The undamaged dump; every damage starts from a copy of it.
  const std::string good = ReadFile(Self->path);
  const TMinidumpSummary& d = Dump();
  // The file size as a 32-bit word, the width of every patched field.
  const std::uint32_t size = static_cast<std::uint32_t>(good.size());

  // The good dump: its threads and modules listed.
  {
    // Run under the 512 MiB address-space limit, with a 60-second guard.
    const TRun run = RunProgram({DZTOOL, "minidump", Self->path}, Self->folder, true, 60);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Threads (1):"), std::string::npos) << run.out;
    // The thread id of this test's thread must appear in the listing.
    EXPECT_NE(run.out.find(std::to_string(gettid())), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Modules (" + std::to_string(d.Modules.size()) + "):"), std::string::npos) << run.out;
    for (const TMinidumpModule& m : d.Modules) {
      EXPECT_NE(run.out.find(m.Name), std::string::npos) << m.Name;
      EXPECT_NE(run.out.find(m.BuildId), std::string::npos) << m.Name;
    }
    EXPECT_NE(run.out.find("signal 11 (SIGSEGV)"), std::string::npos) << run.out;
  }

  // Stream info and directory position, both by stream type. A repeated type would keep only its
  // last entry.
  std::map<TMdStream, TMinidumpStreamInfo> streams;
  std::map<TMdStream, std::uint32_t> directoryIndex;
  for (std::size_t i = 0; i < d.Streams.size(); ++i) {
    streams[static_cast<TMdStream>(d.Streams[i].Type)] = d.Streams[i];
    directoryIndex[static_cast<TMdStream>(d.Streams[i].Type)] = static_cast<std::uint32_t>(i);
  }
  for (TMdStream needed : {TMdStream::SystemInfo, TMdStream::Exception, TMdStream::ThreadList, TMdStream::ModuleList,
                           TMdStream::MemoryList})
    ASSERT_TRUE(streams.count(needed));
  // Later damages touch the first module and the first memory range, so both lists must be
  // non-empty.
  ASSERT_FALSE(d.Modules.empty());
  ASSERT_FALSE(d.Memory.empty());
  // The file offsets of the streams the damages patch inside.
  const std::uint64_t threads = streams[TMdStream::ThreadList].Rva, modules = streams[TMdStream::ModuleList].Rva,
                      memory = streams[TMdStream::MemoryList].Rva, exception = streams[TMdStream::Exception].Rva,
                      system = streams[TMdStream::SystemInfo].Rva;
  // Directory entries follow the 32-byte header, 12 bytes each: type at +0, size at +4, RVA at +8.
  // Index 2, for example, is at 56.
  const auto entry = [](std::uint32_t index) { return 32 + 12 * std::uint64_t{index}; };
  std::uint32_t firstName = 0;
  // The first module's name RVA, read from the module list right after its 4-byte count.
  std::memcpy(&firstName, good.data() + modules + 4 + offsetof(TMdModule, ModuleNameRva), 4);

  std::vector<TDamage> damages;
  // A copy of the good dump with one 32-bit word replaced.
  const auto patched = [&](const std::string& what, std::uint64_t offset, std::uint32_t value) {
    TDamage damage{what, good};
    Patch32(damage.bytes, offset, value);
    damages.push_back(std::move(damage));
  };
  // A prefix of the good dump, cut at `at`.
  const auto cut = [&](const std::string& what, std::uint64_t at) { damages.push_back({what + " (cut at " + Hex(at) + ")", good.substr(0, at)}); };

  // Cut short: in the header, in the directory, at the start and before the end of every
  // stream and every memory range.
  cut("nothing", 0);
  // Cuts at 16 bytes, half of the 32-byte header.
  cut("half a header", 16);
  // Cuts one byte short of the directory's end.
  cut("the directory", entry(static_cast<std::uint32_t>(d.Streams.size())) - 1);
  for (const TMinidumpStreamInfo& s : d.Streams) {
    cut(std::string(MinidumpStreamName(s.Type)) + " stream's start", s.Rva);
    // Each stream is cut at its start and one byte before its end; zero-size streams are cut only
    // at their start.
    if (s.Size > 0) cut(std::string(MinidumpStreamName(s.Type)) + " stream's end", s.Rva + s.Size - 1);
  }
  // Each memory range loses its last byte.
  for (const TMinidumpMemory& m : d.Memory) cut("memory at " + Hex(m.Start), m.Rva + m.Size - 1);

  // Wrong signature and version.
  patched("signature", 0, 0x504D4458);
  // A version other than the one written.
  patched("version", 4, 0xA794);

  // Wrong counts: of the streams, threads, modules and memory ranges; huge ones.
  patched("huge stream count", 8, 0xFFFFFFFF);
  // The smallest count whose directory ends past the file. For size 100032, (100032 - 32) / 12 + 1
  // = 8334 entries end at 32 + 8334 * 12 = 100040.
  patched("stream count past the end", 8, (size - 32) / 12 + 1);
  // Each list stream begins with its 32-bit count.
  const std::tuple<const char*, std::uint64_t, std::size_t> lists[] = {
      {"thread", threads, d.Threads.size()}, {"module", modules, d.Modules.size()}, {"memory", memory, d.Memory.size()}};
  for (const auto& [what, at, count] : lists) {
    patched(std::string(what) + " count one more", at, static_cast<std::uint32_t>(count + 1));
    // For the single thread, one less is zero.
    patched(std::string(what) + " count one less", at, static_cast<std::uint32_t>(count - 1));
    patched(std::string(what) + " count huge", at, 0xFFFFFFFF);
  }

  // Locations past the end: every stream's, and those inside the streams.
  for (const auto& [type, index] : directoryIndex) {
    const std::string name = MinidumpStreamName(static_cast<std::uint32_t>(type));
    // Each stream's RVA is moved to the file's end or near the top of the 32-bit range, or its
    // size is set to the whole file.
    patched(name + " stream's RVA past the end", entry(index) + 8, size);
    patched(name + " stream's RVA huge", entry(index) + 8, 0xFFFFFFF0);
    patched(name + " stream's size past the end", entry(index) + 4, size);
  }
  // Relabels the SystemInfo entry as ThreadList, giving two ThreadList streams and no SystemInfo.
  patched("a second ThreadList stream", entry(directoryIndex[TMdStream::SystemInfo]), static_cast<std::uint32_t>(TMdStream::ThreadList));
  // Sizes declared smaller than the structures these streams hold.
  patched("SystemInfo stream too short", entry(directoryIndex[TMdStream::SystemInfo]) + 4, 10);
  patched("Exception stream too short", entry(directoryIndex[TMdStream::Exception]) + 4, 100);
  // The version text's RVA is placed at the file's end.
  patched("system's version text past the end", system + offsetof(TMdSystemInfo, CsdVersionRva), size);
  // The context descriptor holds its size at +0 and its RVA at +4. Its RVA is set 100 bytes before
  // the file's end.
  patched("failing thread's context past the end", exception + offsetof(TMdExceptionStream, ThreadContext) + 4, size - 100);
  patched("failing thread's context size past the end", exception + offsetof(TMdExceptionStream, ThreadContext), 0xFFFFFFFF);
  // The first thread entry follows the list's 4-byte count.
  const std::uint64_t thread0 = threads + 4;
  patched("thread's context past the end", thread0 + offsetof(TMdThread, Context) + 4, size - 100);
  patched("thread's context too short", thread0 + offsetof(TMdThread, Context), 100);
  // The stack descriptor: start address (8 bytes), data size at +8, RVA at +12.
  patched("thread's stack past the end", thread0 + offsetof(TMdThread, Stack) + 12, size);
  patched("thread's stack size huge", thread0 + offsetof(TMdThread, Stack) + 8, 0xFFFFFFFF);
  std::uint32_t context0 = 0;
  // Reads the first thread's context RVA so that the flags inside the context itself can be
  // overwritten.
  std::memcpy(&context0, good.data() + thread0 + offsetof(TMdThread, Context) + 4, 4);
  // Flags of another architecture, per the label.
  patched("thread's context not x86-64", context0 + offsetof(TMdContextAmd64, ContextFlags), 0x0001003F);
  const std::uint64_t module0 = modules + 4;
  // The name's RVA is two bytes before the end, so its 4-byte length cannot fit.
  patched("module's name past the end", module0 + offsetof(TMdModule, ModuleNameRva), size - 2);
  // firstName is the name's own offset; these two damages overwrite the length word stored there.
  patched("module's name length huge", firstName, 0xFFFFFFF0);
  patched("module's name length odd", firstName, 3);
  // The CodeView descriptor: size at +0, RVA at +4.
  patched("module's CodeView record past the end", module0 + offsetof(TMdModule, CvRecord) + 4, size);
  patched("module's CodeView record size huge", module0 + offsetof(TMdModule, CvRecord), 0x7FFFFFFF);
  const std::uint64_t memory0 = memory + 4;
  // The memory descriptor: start (8 bytes), size at +8, RVA at +12.
  patched("memory range past the end", memory0 + 12, size);
  patched("memory range size huge", memory0 + 8, 0xFFFFFFFF);
  // A small file whose thousand modules all name the same long name: together more name
  // than the file holds.
  {
    // One directory entry follows the 32-byte header, so the list is at 44 and the name follows
    // the thousand module entries. 1000 names of 60000 bytes come to 60,000,000 bytes, against a
    // file of name + 60004 bytes.
    constexpr std::uint32_t count = 1000, nameBytes = 60000;
    constexpr std::uint32_t list = 32 + 12, name = list + 4 + count * static_cast<std::uint32_t>(sizeof(TMdModule));
    // Every byte not set below stays 'a', including the name's 60000 bytes.
    std::string crafted(name + 4 + nameBytes, 'a');
    // Header fields other than the two set here keep the header type's own initial values.
    TMdHeader header;
    header.NumberOfStreams = 1;
    header.StreamDirectoryRva = 32;
    // The stream covers exactly the count and the module entries; the name lies after it.
    const TMdDirectory directory{static_cast<std::uint32_t>(TMdStream::ModuleList), {name - list, list}};
    std::memcpy(crafted.data(), &header, sizeof header);
    std::memcpy(crafted.data() + 32, &directory, sizeof directory);
    Patch32(crafted, list, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      TMdModule module;
      // Distinct bases, so the modules differ only by their base.
      module.BaseOfImage = 0x10000 * (i + 1);
      module.ModuleNameRva = name;
      std::memcpy(crafted.data() + list + 4 + i * sizeof module, &module, sizeof module);
    }
    // The name's length word: 60000, followed by the 60000 'a' bytes.
    Patch32(crafted, name, nameBytes);
    damages.push_back({"a thousand modules sharing one long name", crafted});
  }

  const std::string path = Self->folder + "/damaged.dmp";
  for (const TDamage& damage : damages) {
    // The same path is rewritten for each damage.
    WriteFile(path, damage.bytes);
    const TRun run = RunProgram({DZTOOL, "minidump", path}, Self->folder, true, 60);
    // Each damage must end with status 2 and a message that starts "dztool: " and names the file.
    EXPECT_EQ(run.status, 2) << damage.what << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("dztool: "), std::string::npos) << damage.what << ": " << run.err;
    EXPECT_NE(run.err.find(path), std::string::npos) << damage.what << ": the message does not name the file: " << run.err;
  }
}

TEST_F(MinidumpSelf, DztoolRefusesAPathItCannotUse) {
  // A folder, a FIFO, a missing file and /proc/self/mem, which here means dztool's own memory, are
  // each refused with status 2 and a message naming the path.
  const std::string folder = Self->folder + "/a folder", pipe = Self->folder + "/pipe";
  std::filesystem::create_directories(folder);
  // The FIFO has no writer; the 60-second bound guards against a hang.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {folder, pipe, Self->folder + "/missing.dmp", std::string("/proc/self/mem")}) {
    const TRun run = RunProgram({DZTOOL, "minidump", path}, Self->folder, true, 60);
    EXPECT_EQ(run.status, 2) << path << "\n" << run.err;
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
  }
  // With no path argument at all, status 2 is expected.
  const TRun none = RunProgram({DZTOOL, "minidump"}, Self->folder, true, 60);
  EXPECT_EQ(none.status, 2) << none.err;
}

// ---- the writer's choices of memory ----

// The live memory with a hole: reads touching [holeStart, holeEnd) fail.
class THoledMemory : public TMemoryAccess {
 public:
  // Reads overlapping [start, end) fail; every other read goes to the live memory.
  THoledMemory(std::uintptr_t start, std::uintptr_t end) : holeStart_(start), holeEnd_(end) {}
  bool Read(std::uintptr_t address, void* destination, std::size_t size) const override {
    // The read [address, address + size) overlaps the hole exactly when it starts before the
    // hole's end and ends after its start. With the hole 0x1000-0x2000, reading 0x100 bytes at
    // 0xF00 succeeds, while reading 0x101 bytes fails.
    if (address < holeEnd_ && holeStart_ < address + size) return false;
    return live_.Read(address, destination, size);
  }

 private:
  TLiveMemory live_;
  std::uintptr_t holeStart_, holeEnd_;
};

// Writes `content` to `path` and opens it.
void WriteAndOpen(const TMinidumpContent& content, const std::string& path, TMinidumpFile& file) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string error;
  // The descriptor is closed before the result is asserted, so a failed write does not leave it
  // open.
  const bool written = WriteMinidump(fd, content, error);
  close(fd);
  ASSERT_TRUE(written) << error;
  // An ASSERT failure here returns from this helper only, not from the calling test.
  ASSERT_TRUE(file.Open(path, error)) << error;
}

// The sum of the memory list's range sizes.
std::uint64_t MemoryBytes(const TMinidumpSummary& d) {
  std::uint64_t bytes = 0;
  for (const TMinidumpMemory& m : d.Memory) bytes += m.Size;
  return bytes;
}

TEST(MinidumpWriter, StacksKeepTheirLimitsTheirCopiesAndOnlyReadablePages) {
  constexpr std::size_t Mib = 1 << 20, Kib = 1 << 10;
  // Two separate 1 MiB mappings: a is patterned as i * 13 + 1, and b is all 0x11.
  auto* a = static_cast<std::uint8_t*>(mmap(nullptr, Mib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  auto* b = static_cast<std::uint8_t*>(mmap(nullptr, Mib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(a, MAP_FAILED);
  ASSERT_NE(b, MAP_FAILED);
  for (std::size_t i = 0; i < Mib; ++i) a[i] = static_cast<std::uint8_t>(i * 13 + 1), b[i] = 0x11;
  const auto at = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };

  const dztest::TTestFolder scratch;
  // The failing thread's stack in a, with an unreadable page; another thread's stack in
  // b; a third thread's copy of its stack, over bytes of b that have changed since.
  THoledMemory memory(at(a + 300 * Kib), at(a + 304 * Kib));
  TMinidumpContent c;
  c.Pid = getpid();
  // Read after a and b are mapped, so both appear in the maps.
  c.Maps = ReadFile("/proc/self/maps");
  c.Memory = &memory;
  TDumpThread failing, other, copied;
  failing.Tid = 100;
  // The failing stack would run from a + 256 KiB - 128 to a + 768 KiB - 128, inside a's 1 MiB.
  failing.Registers.Rsp = at(a + 256 * Kib);
  other.Tid = 101;
  other.Registers.Rsp = at(b + 64 * Kib);
  copied.Tid = 102;
  copied.Registers.Rsp = at(b + 600 * Kib);
  copied.StackCopy.From = at(b + 600 * Kib);
  // The copy is 8 KiB of 0x5A, while b holds 0x11 at that place.
  copied.StackCopy.Bytes.assign(8 * Kib, 0x5A);
  // The dump keeps this order, so index 1 below is the failing thread.
  c.Threads = {other, failing, copied};
  c.Exception.Tid = 100;
  c.Exception.Signal = SIGBUS;
  TMinidumpFile file;
  WriteAndOpen(c, scratch.Path() + "/stacks.dmp", file);
  const TMinidumpSummary& d = file.Summary();
  ASSERT_EQ(d.Threads.size(), 3u);

  // The failing thread: from 128 bytes below its stack pointer, up to the unreadable page;
  // the rest of its 512 KiB after the page is there too, but nothing beyond.
  const TMinidumpThread& f = d.Threads[1];
  EXPECT_EQ(Hex(f.StackStart), Hex(at(a + 256 * Kib - 128)));
  // The descriptor stops at the hole, covering 44 KiB plus 128 bytes.
  EXPECT_EQ(Hex(f.StackStart + f.StackSize), Hex(at(a + 300 * Kib)));
  std::uint8_t byte = 0;
  EXPECT_FALSE(file.ReadMemory(at(a + 300 * Kib), &byte, 1));
  EXPECT_FALSE(file.ReadMemory(at(a + 304 * Kib - 1), &byte, 1));
  // From a + 304 KiB to a + 768 KiB - 128: 475136 - 128 = 475008 bytes, which must match a itself.
  std::vector<std::uint8_t> rest(at(a + 256 * Kib - 128 + 512 * Kib) - at(a + 304 * Kib));
  ASSERT_TRUE(file.ReadMemory(at(a + 304 * Kib), rest.data(), rest.size()));
  EXPECT_EQ(std::memcmp(rest.data(), a + 304 * Kib, rest.size()), 0);
  // Nothing is kept at or past the 512 KiB limit.
  EXPECT_FALSE(file.ReadMemory(at(a + 256 * Kib - 128 + 512 * Kib), &byte, 1));

  // Another thread: 128 KiB.
  const TMinidumpThread& o = d.Threads[0];
  EXPECT_EQ(Hex(o.StackStart), Hex(at(b + 64 * Kib - 128)));
  // A thread that is not failing gets 128 KiB from 128 bytes below its stack pointer.
  EXPECT_EQ(o.StackSize, 128 * Kib);
  EXPECT_FALSE(file.ReadMemory(o.StackStart + o.StackSize, &byte, 1));

  // The copy, not the present bytes, at its place and behind its thread's descriptor.
  const TMinidumpThread& k = d.Threads[2];
  // A copied stack starts at its From address, without the 128 bytes below.
  EXPECT_EQ(Hex(k.StackStart), Hex(at(b + 600 * Kib)));
  ASSERT_EQ(k.StackSize, 8 * Kib);
  std::vector<std::uint8_t> copy(8 * Kib);
  ASSERT_TRUE(file.ReadMemory(at(b + 600 * Kib), copy.data(), copy.size()));
  EXPECT_TRUE(copy == c.Threads[2].StackCopy.Bytes);
  // The bytes the thread's descriptor points at in the file are the copy's.
  EXPECT_EQ(std::memcmp(file.Data() + k.StackRva, c.Threads[2].StackCopy.Bytes.data(), k.StackSize), 0);

  munmap(a, Mib);
  munmap(b, Mib);
}

TEST(MinidumpWriter, FullAddsTheWritableMappingsUpToItsCap) {
  constexpr std::size_t Size = 2 << 20;
  // A 2 MiB writable private mapping, patterned as i * 31 + 7, far from any stack.
  auto* w = static_cast<std::uint8_t*>(mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(w, MAP_FAILED);
  for (std::size_t i = 0; i < Size; ++i) w[i] = static_cast<std::uint8_t>(i * 31 + 7);
  ucontext_t context{};
  getcontext(&context);
  TLiveMemory memory;
  TMinidumpContent c;
  c.Pid = getpid();
  c.Threads = {TDumpThread{static_cast<std::uint32_t>(gettid()), DumpRegistersOf(context), {}}};
  c.Exception.Tid = c.Threads[0].Tid;
  c.Maps = ReadFile("/proc/self/maps");
  c.Memory = &memory;
  const dztest::TTestFolder scratch;
  // Each call reuses the same content and path, changing only the kind and the cap.
  const auto dump = [&](TMinidumpKind kind, std::uint64_t cap, TMinidumpFile& file) {
    c.Kind = kind;
    c.FullSizeCap = cap;
    WriteAndOpen(c, scratch.Path() + "/dump.dmp", file);
  };
  TMinidumpFile stacks, capped, full;
  dump(TMinidumpKind::Stacks, 0, stacks);
  dump(TMinidumpKind::Full, 64 << 10, capped);
  // A cap of 1 TiB.
  dump(TMinidumpKind::Full, 1ull << 40, full);
  std::uint8_t byte = 0;
  // The middle of w is absent from a Stacks dump.
  EXPECT_FALSE(stacks.ReadMemory(reinterpret_cast<std::uintptr_t>(w + Size / 2), &byte, 1));
  std::vector<std::uint8_t> bytes(Size);
  ASSERT_TRUE(full.ReadMemory(reinterpret_cast<std::uintptr_t>(w), bytes.data(), bytes.size()));
  EXPECT_EQ(std::memcmp(bytes.data(), w, Size), 0);
  // The capped Full dump adds more than nothing and at most 64 KiB over the Stacks dump.
  EXPECT_GT(MemoryBytes(capped.Summary()), MemoryBytes(stacks.Summary()));
  EXPECT_LE(MemoryBytes(capped.Summary()), MemoryBytes(stacks.Summary()) + (64 << 10));
  // Every writable private mapping but the vvar and vsyscall pages is there.
  for (const TMap& m : ParseMaps(c.Maps))
    if (m.perms == "rw-p" && m.path != "[vvar]" && m.path != "[vsyscall]") {
      // The first and last byte of each such mapping must be in the uncapped Full dump.
      EXPECT_TRUE(full.ReadMemory(m.start, &byte, 1) && full.ReadMemory(m.end - 1, &byte, 1)) << Hex(m.start) << " " << m.path;
    }
  munmap(w, Size);
}

TEST(MinidumpWriter, RefusesWhatItCannotWrite) {
  TLiveMemory memory;
  TMinidumpContent good;
  // One thread, id 7, with zeroed registers; the exception names it.
  good.Threads = {TDumpThread{7, {}, {}}};
  good.Exception.Tid = 7;
  good.Memory = &memory;
  struct Case {
    const char* what;
    TMinidumpContent content;
    const char* says;
  };
  // Each case copies the good content and changes one field; `says` is text its error must
  // contain.
  std::vector<Case> cases = {{"kind None", good, "None"}, {"no failing thread", good, "failing thread 8"}, {"no memory reader", good, "memory"}};
  cases[0].content.Kind = TMinidumpKind::None;
  cases[1].content.Exception.Tid = 8;
  cases[2].content.Memory = nullptr;
  const dztest::TTestFolder scratch;
  for (const Case& k : cases) {
    const std::string path = scratch.Path() + "/refused.dmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(WriteMinidump(fd, k.content, error)) << k.what;
    close(fd);
    EXPECT_NE(error.find(k.says), std::string::npos) << k.what << ": " << error;
    // A refused dump leaves the file empty, so nothing may be written before refusing.
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << k.what;
  }

  // A descriptor that cannot be written, and a device that is always full.
  const struct {
    const char* path;
    int flags;
    int err;
  } files[] = {{"/dev/null", O_RDONLY, EBADF}, {"/dev/full", O_WRONLY, ENOSPC}};
  for (const auto& f : files) {
    const int fd = open(f.path, f.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << f.path;
    std::string error;
    EXPECT_FALSE(WriteMinidump(fd, good, error)) << f.path;
    close(fd);
    // The writer's message must contain the system's text for that error.
    EXPECT_NE(error.find(std::strerror(f.err)), std::string::npos) << f.path << ": " << error;
  }
}

// Names are kept, and only the values of secret names are replaced. This holds for a last entry
// with no NUL, leading empty entries, a bare name with no '=', and a value that itself contains
// '='; an empty environment stays empty.
TEST(MinidumpWriter, EnvironmentLosesOnlyTheSecretsValues) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"A=1\0DB_PASSWORD=x\0B=2\0"s, "A=1\0DB_PASSWORD=<removed>\0B=2\0"s},
      {"api_key=abc"s, "api_key=<removed>"s},  // no NUL at the end
      {"\0\0X_SESSION=\0"s, "\0\0X_SESSION=<removed>\0"s},
      {"NOTE=the token is here\0TOKEN\0"s, "NOTE=the token is here\0TOKEN\0"s},
      {"Authorization=Bearer x=y\0"s, "Authorization=<removed>\0"s},
      {""s, ""s},
  };
  for (const auto& k : cases) EXPECT_EQ(EnvironmentWithoutSecrets(k.in), k.out) << k.in;
}

}  // namespace
