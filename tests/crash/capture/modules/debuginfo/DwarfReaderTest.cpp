// The DWARF reader on a real plugin loaded with dlopen: built with -g, stripped with
// its DWARF found through .gnu_debuglink or through its build id, inlined calls, and
// the modules list answering a call stack entry for a system library.
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "DebugInfoTestFiles.h"
#include "capture/modules/AddressResolver.h"
#include "capture/modules/debuginfo/DebugFileLocator.h"
#include "capture/modules/debuginfo/DebugInfoDwarf.h"
#include "capture/modules/debuginfo/DebugInfoReaders.h"
#include "capture/modules/debuginfo/DwarfModule.h"
#include "capture/modules/debuginfo/ElfSections.h"
#include "capture/modules/debuginfo/InflatedDebugImage.h"
#include "platform/Modules.h"

using namespace dz;
using namespace dztest;

namespace {

using TCallback = void (*)();
using TProbe = int (*)(TCallback);

thread_local std::uintptr_t returnAddress = 0;
__attribute__((noinline)) void Record() {
  returnAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  asm volatile("" ::: "memory");
}

std::uint32_t MarkLine(const std::string& mark) {
  std::ifstream source(DZDWARF_SOURCE);
  std::string line;
  for (std::uint32_t number = 1; std::getline(source, line); ++number)
    if (line.find("// MARK:" + mark) != std::string::npos) return number;
  return 0;
}

// A library loaded for one test, closed at its end.
class TLoaded {
 public:
  explicit TLoaded(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~TLoaded() {
    if (handle_) dlclose(handle_);
  }
  bool Ok() const { return handle_ != nullptr; }
  // The address inside `function` of its call back to the test.
  std::uintptr_t CallSite(const char* function) {
    auto probe = reinterpret_cast<TProbe>(dlsym(handle_, function));
    if (!probe) return 0;
    returnAddress = 0;
    probe(Record);
    return returnAddress - 1;  // inside the call instruction
  }

 private:
  void* handle_;
};

std::unique_ptr<TDZDebugInfoDwarf> ReaderOf(std::uintptr_t address) {
  const TModuleHandle handle = ModuleOfAddress(reinterpret_cast<const void*>(address));
  auto reader = std::make_unique<TDZDebugInfoDwarf>(handle, ModuleFileName(handle));
  if (!reader->Open()) return nullptr;
  return reader;
}

struct DwarfCase {
  const char* function;
  const char* mark;
  const char* routineName;  // as the reader composes it
};

const DwarfCase Cases[] = {
    {"dzdwarf_plain", "plain", "dzdwarf..dzdwarf_plain"},
    {"dzdwarf_method", "method", "dzdwarf.dwarfprobe::Probe.Method"},
};

void ExpectResolves(const std::string& library) {
  TLoaded loaded(library);
  ASSERT_TRUE(loaded.Ok()) << dlerror();
  for (const DwarfCase& c : Cases) {
    SCOPED_TRACE(c.function);
    const std::uintptr_t site = loaded.CallSite(c.function);
    ASSERT_NE(site, 0u);
    auto reader = ReaderOf(site);
    ASSERT_NE(reader, nullptr);
    TDZLocationInfo info;
    ASSERT_TRUE(reader->GetLocation(site, info));
    EXPECT_EQ(FilePart(info.SourceFile), "dzdwarf.cpp");
    EXPECT_EQ(info.SourceLine, MarkLine(c.mark));
    EXPECT_EQ(info.RoutineName, c.routineName);
    EXPECT_EQ(info.CodeAddress, site);
    EXPECT_GT(info.RoutineLine, 0u);
    EXPECT_LT(info.RoutineLine, 5u);
  }
}

TEST(DwarfReader, ALibraryBuiltWithDebugInformation) { ExpectResolves(DZDWARF); }

TEST(DwarfReader, AStrippedLibraryThroughItsDebugLink) {
  TElfSections elf;
  ASSERT_TRUE(elf.Read(DZDWARF_LINKED));
  EXPECT_FALSE(elf.HasSection(".debug_info"));
  EXPECT_EQ(LocateDwarfFile(elf), std::string(DZDWARF_LINKED) + ".debug");
  ExpectResolves(DZDWARF_LINKED);
}

TEST(DwarfReader, AStrippedLibraryThroughItsBuildId) {
  TTestFolder folder;
  TElfSections elf;
  ASSERT_TRUE(elf.Read(DZDWARF_BYID));
  const std::string id = elf.BuildId();
  ASSERT_GE(id.size(), 4u);
  const std::string path = folder.File(".build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(std::string(DZDWARF_LINKED) + ".debug", path);
  EXPECT_EQ(LocateDwarfFile(elf), "");  // not under the system's folder
  const std::vector<std::string> roots = DebugFileRoots();
  SetDebugFileRoots({folder.Path()});
  EXPECT_EQ(LocateDwarfFile(elf), path);
  ExpectResolves(DZDWARF_BYID);
  SetDebugFileRoots(roots);
}

TEST(DwarfReader, ADebugFileWhoseChecksumDiffersIsNotUsed) {
  TTestFolder folder;
  std::filesystem::copy_file(DZDWARF_LINKED, folder.File("libdzdwarf.so"));
  WriteFile(folder.File("libdzdwarf.so.debug"), "not the debug file");
  TElfSections elf;
  ASSERT_TRUE(elf.Read(folder.File("libdzdwarf.so")));
  EXPECT_EQ(LocateDwarfFile(elf), "");
  TDZDebugInfoDwarf reader(0, folder.File("libdzdwarf.so"));
  EXPECT_FALSE(reader.Open());
}

TEST(DwarfReader, AnInlinedFunctionIsNamedWithItsCallersLine) {
  TLoaded loaded(DZDWARF);
  ASSERT_TRUE(loaded.Ok());
  const std::uintptr_t site = loaded.CallSite("dzdwarf_inlined");
  auto reader = ReaderOf(site);
  ASSERT_NE(reader, nullptr);
  std::vector<TDZLocationInfo> levels;
  ASSERT_TRUE(reader->GetInlinedLocations(site, levels));
  ASSERT_EQ(levels.size(), 2u);
  const std::string outer = std::to_string(MarkLine("outer"));
  EXPECT_EQ(levels[0].RoutineName, "dzdwarf.(anonymous namespace).Inner (inlined at dzdwarf.cpp:" + outer + ")");
  EXPECT_EQ(levels[0].SourceLine, MarkLine("inner"));
  EXPECT_EQ(levels[1].RoutineName, "dzdwarf..dzdwarf_inlined");
  EXPECT_EQ(levels[1].SourceLine, MarkLine("outer"));
}

// Through the modules list: the reader is installed, made for the plugin on first use
// and gives the call-stack entries, the inlined level first.
TEST(DwarfReader, TheModulesListNamesAPluginsFrames) {
  InstallDebugInfoReaders();
  TLoaded loaded(DZDWARF_LINKED);
  ASSERT_TRUE(loaded.Ok());
  const std::uintptr_t site = loaded.CallSite("dzdwarf_inlined");
  TVaviroModulesList modules;
  TModulesResolver resolver(modules);
  std::vector<TStackEntry> entries;
  resolver.ResolveFrame(site, 1, true, true, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Kind, TEntryKind::Line);
  EXPECT_EQ(entries[0].UnitText, "dzdwarf.cpp");
  EXPECT_EQ(entries[0].ClassText, "(anonymous namespace)");
  EXPECT_EQ(entries[0].RoutineText, "Inner (inlined at dzdwarf.cpp:" + std::to_string(MarkLine("outer")) + ")");
  EXPECT_EQ(entries[0].SourceLine, MarkLine("inner"));
  EXPECT_TRUE(entries[0].AtFailure);
  EXPECT_EQ(entries[1].RoutineText, "dzdwarf_inlined");
  EXPECT_EQ(entries[1].SourceLine, MarkLine("outer"));
  EXPECT_FALSE(entries[1].AtFailure);

  TStackEntry method;
  resolver.Resolve(loaded.CallSite("dzdwarf_method"), 1, false, true, method);
  EXPECT_EQ(method.ClassText, "dwarfprobe::Probe");
  EXPECT_EQ(method.RoutineText, "Method");
  EXPECT_EQ(method.SourceLine, MarkLine("method"));
}

// With the C library's separate debug file installed, its frames carry file and line.
TEST(DwarfReader, TheCLibraryThroughItsSeparateDebugFile) {
  void* abortAt = dlsym(RTLD_DEFAULT, "abort");
  const TModuleHandle libc = ModuleOfAddress(abortAt);
  TElfSections elf;
  ASSERT_TRUE(elf.Read(ModuleFileName(libc)));
  if (LocateDwarfFile(elf).empty()) GTEST_SKIP() << "no debug file for the C library (libc6-dbg)";
  InstallDebugInfoReaders();
  TVaviroModulesList modules;
  TModulesResolver resolver(modules);
  TStackEntry entry;
  resolver.Resolve(reinterpret_cast<std::uintptr_t>(abortAt) + 8, 1, false, true, entry);
  EXPECT_EQ(entry.Kind, TEntryKind::Line);
  EXPECT_EQ(entry.UnitText, "abort.c");
  EXPECT_EQ(entry.RoutineText, "abort");
  EXPECT_GT(entry.SourceLine, 0u);
}

}  // namespace

namespace {
// The link-time address of a code address in a library linked at 0.
std::uint64_t LinkAddress(std::uintptr_t address) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(address), &info) ? address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)
                                                          : 0;
}

// Where the compressed bytes of `name` lie in `path` (after its compression header).
std::size_t CompressedDataOffset(const std::string& path, const char* name) {
  TElfSections elf;
  if (!elf.Read(path)) return 0;
  const TElfSection* section = elf.Find(name);
  return section ? static_cast<std::size_t>(section->offset) + sizeof(Elf64_Chdr) : 0;
}

// The inflated image of a file's .debug_ sections; empty when it is refused.
std::vector<std::uint8_t> ImageOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  elf_version(EV_CURRENT);
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  std::vector<std::uint8_t> image;
  if (elf) image = InflatedDebugImage(elf, [](const char* name) { return std::strncmp(name, ".debug_", 7) == 0; });
  if (elf) elf_end(elf);
  close(fd);
  return image;
}
}  // namespace

// Distributions ship debug files with every DWARF section compressed. Those are read
// through an image with the sections inflated, which answers as the plain file does; a
// compressed section that lies about its size or whose data is damaged is refused, and
// opening the file neither faults nor allocates what the header claims.
TEST(DwarfReader, CompressedDebugSectionsAnswerAsPlainOnesAndDamagedOnesAreRefused) {
  TTestFolder folder;
  const std::string plain = std::string(DZDWARF_LINKED) + ".debug";
  const std::string packed = folder.File("packed.debug");
  ASSERT_EQ(RunProgram({OBJCOPY, "--compress-debug-sections=zlib", plain, packed}), 0);
  TLoaded loaded(DZDWARF);
  ASSERT_TRUE(loaded.Ok());

  EXPECT_TRUE(ImageOf(plain).empty());  // nothing to inflate: read from the file as it is
  EXPECT_FALSE(ImageOf(packed).empty());
  auto reference = TDwarfModule::Open(plain);
  auto inflated = TDwarfModule::Open(packed);
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(inflated, nullptr);
  EXPECT_EQ(inflated->CompileUnitRanges(), reference->CompileUnitRanges());
  for (const char* function : {"dzdwarf_plain", "dzdwarf_method", "dzdwarf_inlined"}) {
    SCOPED_TRACE(function);
    const std::uint64_t at = LinkAddress(loaded.CallSite(function));
    TDwarfAnswer expected, got;
    ASSERT_TRUE(reference->Lookup(at, expected));
    ASSERT_TRUE(inflated->Lookup(at, got));
    EXPECT_EQ(got.compileUnit, expected.compileUnit);
    EXPECT_EQ(got.file, expected.file);
    EXPECT_EQ(got.line, expected.line);
    ASSERT_EQ(got.levels.size(), expected.levels.size());
    ASSERT_FALSE(got.levels.empty());
    for (std::size_t i = 0; i < got.levels.size(); ++i) {
      EXPECT_EQ(got.levels[i].name, expected.levels[i].name);
      EXPECT_EQ(got.levels[i].file, expected.levels[i].file);
      EXPECT_EQ(got.levels[i].line, expected.levels[i].line);
      EXPECT_EQ(got.levels[i].inlined, expected.levels[i].inlined);
    }
  }

  const std::size_t info = CompressedDataOffset(packed, ".debug_info");
  ASSERT_GT(info, sizeof(Elf64_Chdr));
  struct Damage {
    const char* name;
    void (*apply)(std::string& bytes, std::size_t data);
  };
  const Damage damages[] = {
      {"a size of 1 TiB", [](std::string& b, std::size_t data) { SetU32(b, data - 16 + 4, 0x100); }},
      // Under a gibibyte, past the bound of a module's debug data: refused before anything
      // of that size is allocated.
      {"a size of 600 MiB", [](std::string& b, std::size_t data) { SetU32(b, data - 16, 600u << 20); }},
      {"an alignment of 2^62",
       [](std::string& b, std::size_t data) { SetU32(b, data - 8 + 4, 0x40000000); }},
      {"a wrong size",
       [](std::string& b, std::size_t data) { b[data - 16] = static_cast<char>(b[data - 16] + 1); }},
      {"damaged deflate data",
       [](std::string& b, std::size_t data) {
         for (std::size_t i = data + 8; i < data + 72; ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = ReadFile(packed);
    damage.apply(bytes, info);
    const std::string path = folder.File("damaged.debug");
    WriteFile(path, bytes);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(ImageOf(path).empty());
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
    auto module = TDwarfModule::Open(path);  // read from the file as it is: libdw refuses the section too
    EXPECT_EQ(module, nullptr);
  }
}
