// The compact layout of a module's own debug data, built from a small real program's
// DWARF (two levels of inlining) and read back: against addr2line at every address of
// its functions, with and without the password, and damaged in many ways, read from
// memory that ends at a guard page so that a read past the end would fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "DebugDataBuilder.h"
#include "capture/modules/ModuleDataLoader.h"
#include "capture/stack/CompactDebugFormat.h"
#include "capture/stack/OwnDebugData.h"
#include "platform/ElfSymbols.h"
#include "platform/Modules.h"

using namespace dz;

namespace {
// Read reports failure for every request, so a lookup given this memory cannot read the program's
// code bytes and must answer from the debug data alone.
struct NoMemory : TMemoryAccess {
  bool Read(std::uintptr_t, void*, std::size_t) const override { return false; }
};

// The line of the source that holds `marker`.
std::uint32_t MarkerLine(const std::string& marker) {
  // The lines are counted from 1, and the first line holding "// " plus the marker wins. The
  // expected lines therefore follow the source when it is edited. With no such line the test
  // fails, and 0 comes back so that the comparison also fails.
  std::ifstream in(INLINED_SOURCE);
  std::string text;
  for (std::uint32_t line = 1; std::getline(in, text); ++line)
    if (text.find("// " + marker) != std::string::npos) return line;
  ADD_FAILURE() << "no marker " << marker;
  return 0;
}

// The bytes placed right before a page that cannot be read.
class TGuarded {
 public:
  // The page count is the pages needed for the bytes plus one guard page. For example, 5000 bytes
  // with 4096-byte pages give 2 + 1 = 3 pages (12288 bytes). The last page is made unreadable, and
  // the copy starts at 12288 - 4096 - 5000 = 3192, so its last byte sits right before the guard.
  // Empty bytes give a single page, and the data pointer lands at its start, on the guard itself.
  explicit TGuarded(const std::string& bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = (bytes.size() + page - 1) / page + 1;
    length_ = pages_ * page;
    base_ = static_cast<char*>(::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(base_ + length_ - page, page, PROT_NONE);
    // Placing the copy at the end, not the start, is what makes the guard page catch any read just
    // past the last byte.
    data_ = base_ + length_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  // The whole mapping, guard page included, is released in one call with the length computed in
  // the constructor.
  ~TGuarded() { ::munmap(base_, length_); }
  const char* Data() const { return data_; }

 private:
  std::size_t pages_, length_;
  char* base_;
  char* data_;
};

// The mapping is handed over as a shared pointer together with the raw data pointer and size. The
// data object can therefore keep the pages mapped after this function returns.
std::unique_ptr<TOwnDebugData> Guarded(const std::string& bytes, const std::string& password, bool valid) {
  SetDebugNameCodec(DebugNameCodec());  // as the module-data loader installs it
  auto memory = std::make_shared<TGuarded>(bytes);
  const char* data = memory->Data();
  return std::make_unique<TOwnDebugData>(memory, data, bytes.size(), 6101, password, valid);
}

struct TProgram {
  TElfFunctions elf;
  std::vector<std::uint64_t> addresses;  // every byte of Prescribe and main
};

// The program's symbols are read once, in a function-local static shared by all tests. The address
// list holds every byte from each matching symbol's value up to value + size, so a function of 40
// bytes adds 40 addresses.
const TProgram& Program() {
  static const TProgram program = [] {
    TProgram p;
    ReadElfFunctions(INLINED_PROGRAM, p.elf);
    for (const TElfSymbol& s : p.elf.symbols)
      if (s.name == "main" || s.name == "_ZN8pharmacy9PrescribeEi")
        for (std::uint64_t a = s.value; a < s.value + s.size; ++a) p.addresses.push_back(a);
    return p;
  }();
  return program;
}

// A failed build records the builder's error as a test failure but still returns the empty string.
// Callers then see it refused by Parse or by their own checks.
std::string Build(const std::string& password) {
  std::string error;
  const std::string data = BuildOwnDebugData(INLINED_PROGRAM, password, error);
  EXPECT_FALSE(data.empty()) << error;
  return data;
}

// "routine file:line" per level, innermost first; the routine without its class.
std::string Chain(const std::vector<TOwnLocation>& levels) {
  // Levels are written in the order the lookup returns them, one per line. An empty result gives
  // an empty string, which never equals an addr2line answer.
  std::string s;
  for (const TOwnLocation& l : levels)
    s += l.routine + " " + l.unit + ":" + std::to_string(l.sourceLine) + "\n";
  return s;
}

// addr2line's answers in the same form: the function's last name part without parameters.
std::vector<std::string> Addr2Line(const std::vector<std::uint64_t>& addresses) {
  // The address list file is named with the process id so that concurrent test runs do not share
  // it. Addresses are written in hex with a 0x prefix, one per line.
  const std::string list = testing::TempDir() + "compact-" + std::to_string(getpid()) + ".in";
  {
    std::ofstream out(list);
    for (std::uint64_t a : addresses) out << std::hex << "0x" << a << "\n";
  }
  // The flags are: -a prints each address before its answer, -i adds the inline callers, -f adds
  // function names, and -C demangles them. If popen fails, the loop never runs and the caller's
  // size check fails.
  FILE* pipe = ::popen(("addr2line -a -i -f -C -e " + std::string(INLINED_PROGRAM) + " < " + list).c_str(), "r");
  std::vector<std::string> answers;
  char buffer[4096];
  std::string function;
  bool named = false;
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
    std::string text(buffer);
    // Only trailing newlines are removed. A line of nothing but newlines makes find_last_not_of
    // return npos, and npos + 1 wraps to 0, which empties it.
    text.erase(text.find_last_not_of('\n') + 1);
    // An address line starts a new answer, and the next line is read as a function name.
    if (text.rfind("0x", 0) == 0) {
      answers.emplace_back();
      named = false;
      continue;
    }
    if (!named) {
      // The name is cut at its first parenthesis and then after its last "::". For example,
      // "pharmacy::Stock::Twice(int) const" becomes "Twice".
      function = text.substr(0, text.find('('));
      if (const std::size_t colon = function.rfind("::"); colon != std::string::npos) function.erase(0, colon + 2);
      named = true;
      continue;
    }
    named = false;
    // The line number runs from the last colon to the next space, which drops a trailing
    // "(discriminator 2)". Without a space, find gives npos, and the huge length takes the rest of
    // the text.
    const std::size_t colon = text.rfind(':');
    const std::string line = text.substr(colon + 1, text.find(' ', colon) - colon - 1);
    answers.back() += function + " " + FilePart(text.substr(0, colon)) + ":" + line + "\n";
  }
  if (pipe) ::pclose(pipe);
  std::remove(list.c_str());
  return answers;
}

// The data is parsed from guarded memory and must also report itself compact before every address
// is compared, inline levels and all, with addr2line's answer.
TEST(CompactDebugData, EveryAddressGivesAddr2linesWholeInlineChain) {
  const auto data = Guarded(Build(""), "", true);
  ASSERT_TRUE(data->Parse());
  EXPECT_TRUE(data->Compact());
  const TProgram& p = Program();
  // More than ten addresses shows that both functions were found in the symbol table.
  ASSERT_GT(p.addresses.size(), 10u);
  const std::vector<std::string> want = Addr2Line(p.addresses);
  ASSERT_EQ(want.size(), p.addresses.size());
  for (std::size_t i = 0; i < p.addresses.size(); ++i)
    EXPECT_EQ(Chain(data->LookupInlined(p.elf.linkBase, p.addresses[i], NoMemory())), want[i])
        << std::hex << "at 0x" << p.addresses[i];
}

// The chains the program's source promises, each found at some address of Prescribe.
TEST(CompactDebugData, InlinedCallsNameTheirCallersLines) {
  const auto data = Guarded(Build(""), "", true);
  ASSERT_TRUE(data->Parse());
  const std::string file = "inlined_program.cpp:";
  // The expected lines come from markers in the source. Dose's own line is taken as the one after
  // the CALL-TWICE marker.
  const struct {
    const char* what;
    std::string chain;
  } cases[] = {
      {"Twice inlined into Dose inlined into Prescribe",
       "Twice " + file + std::to_string(MarkerLine("LINE-TWICE")) + "\nDose " + file +
           std::to_string(MarkerLine("CALL-TWICE")) + "\nPrescribe " + file + std::to_string(MarkerLine("CALL-DOSE")) +
           "\n"},
      {"Dose's own line inlined into Prescribe", "Dose " + file + std::to_string(MarkerLine("CALL-TWICE") + 1) +
                                                     "\nPrescribe " + file + std::to_string(MarkerLine("CALL-DOSE")) + "\n"},
  };
  // Each chain need appear at only one address of the two functions, since the compiler decides
  // where the inlined code lands.
  for (const auto& c : cases) {
    bool found = false;
    for (std::uint64_t a : Program().addresses)
      found = found || Chain(data->LookupInlined(Program().elf.linkBase, a, NoMemory())) == c.chain;
    EXPECT_TRUE(found) << c.what << ": no address gives\n" << c.chain;
  }
  // The class of an inlined method and the line offset from its declaration.
  for (std::uint64_t a : Program().addresses) {
    const auto levels = data->LookupInlined(Program().elf.linkBase, a, NoMemory());
    // Only addresses that give three levels (Twice in Dose in Prescribe) are checked. levels[0] is
    // the innermost, and the outermost has only its namespace as class.
    if (levels.size() != 3) continue;
    EXPECT_EQ(levels[0].className, "pharmacy::Stock");
    EXPECT_EQ(levels[0].routineLine, 1u) << "Twice is declared a line above its return";
    EXPECT_EQ(levels[2].className, "pharmacy");
    TOwnLocation innermost;
    // The plain lookup must agree with the first, innermost, level of the chain.
    ASSERT_TRUE(data->Lookup(Program().elf.linkBase, a, NoMemory(), innermost));
    EXPECT_EQ(innermost.routine, "Twice");
  }
  TOwnLocation none;
  EXPECT_FALSE(data->Lookup(Program().elf.linkBase, Program().elf.linkBase + 16, NoMemory(), none))
      << "the first page after the base holds no function";
}

TEST(CompactDebugData, EncipheredNamesNeedThePassword) {
  // The data is built with one password and then read with the right one, a wrong one and none.
  // Only the matching password with valid set gives readable names.
  const std::string sealed = Build("senha");
  const struct {
    const char* password;
    bool valid;
    bool readable;
  } cases[] = {{"senha", true, true}, {"outra", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    const auto data = Guarded(sealed, c.password, c.valid);
    ASSERT_TRUE(data->Parse()) << c.password;
    TOwnLocation where;
    // The lookup succeeds even without the password, because addresses and lines are found either
    // way and only the names stay sealed.
    ASSERT_TRUE(data->Lookup(Program().elf.linkBase, Program().addresses.front(), NoMemory(), where));
    if (c.readable) {
      EXPECT_EQ(where.unit, "inlined_program.cpp");
      EXPECT_FALSE(where.routine.empty());
      EXPECT_NE(where.routine[0], '?');
    } else {
      EXPECT_EQ(where.unit.substr(0, 2), "?p") << c.password;
      EXPECT_EQ(where.routine.substr(0, 2), "?p") << c.password;
    }
  }
  // The built bytes must not contain the function name as plain text.
  EXPECT_EQ(sealed.find("Prescribe"), std::string::npos) << "no name in clear";
}

// Both helpers copy four bytes in the host's byte order, the same order in which the header is
// read. The caller keeps the offset plus 4 within the string.
void PutU32(std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t GetU32(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Damaged data is refused by Parse or answers lookups from what is left, never reading
// outside its bytes (the guard page would stop the test).
TEST(CompactDebugData, DamagedDataIsRefusedOrReadWithinItsBytes) {
  const std::string good = Build("");
  CompactHeader h;
  // The undamaged header gives the offsets that the damage cases use, even after a case has
  // altered or cut the bytes.
  std::memcpy(&h, good.data(), sizeof h);
  // The byte offset of a 32-bit header field is found through a pointer to member, so one lambda
  // serves every field. The byte-wide width fields use offsetof directly.
  const auto field = [](std::uint32_t CompactHeader::*f) {
    CompactHeader probe{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*f)) - reinterpret_cast<const char*>(&probe));
  };
  // Filling stops at the string's end, so a range that runs past the data does no harm.
  const auto fill = [](std::string& b, std::size_t from, std::size_t size, char c) {
    for (std::size_t i = from; i < from + size && i < b.size(); ++i) b[i] = c;
  };
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    bool parses;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, false},
      {"the magic alone", [](std::string& b) { b.resize(sizeof CompactDebugMagic); }, false},
      {"half a header", [](std::string& b) { b.resize(sizeof(CompactHeader) / 2); }, false},
      {"the header alone", [](std::string& b) { b.resize(sizeof(CompactHeader)); }, false},
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }, false},
      {"one byte short", [](std::string& b) { b.pop_back(); }, false},
      {"another layout", [&](std::string& b) { PutU32(b, field(&CompactHeader::layout), 2); }, false},
      {"blocks past the end", [&](std::string& b) { PutU32(b, field(&CompactHeader::scopeBlockCount), 0x40000000); }, false},
      {"numbers of five bytes", [&](std::string& b) { b[offsetof(CompactHeader, lineWidth)] = 5; }, false},
      {"numbers of no bytes", [&](std::string& b) { b[offsetof(CompactHeader, nameWidth)] = 0; }, false},
      {"names past the end", [&](std::string& b) { PutU32(b, field(&CompactHeader::nameCount), 0xFFFFFFFF); }, false},
      {"scope index inside the header", [&](std::string& b) { PutU32(b, field(&CompactHeader::scopeIndexOffset), 4); }, false},
      {"a block's data past its part",
       [&](std::string& b) { PutU32(b, h.scopeIndexOffset + 4, h.blockDataSize); }, false},
      {"blocks out of order",
       [&](std::string& b) {
         // With more than one block, the first index entry's value is set to one more than the
         // value eight bytes later, which puts the entries out of order. With a single block, the
         // case falls back to moving that block's data offset past its part.
         if (h.scopeBlockCount > 1) PutU32(b, h.scopeIndexOffset, GetU32(b, h.scopeIndexOffset + 8) + 1);
         else PutU32(b, h.scopeIndexOffset + 4, h.blockDataSize);
       },
       false},
      {"block data all 0xFF", [&](std::string& b) { fill(b, h.blockDataOffset, h.blockDataSize, '\xFF'); }, true},
      {"block data all 0x80", [&](std::string& b) { fill(b, h.blockDataOffset, h.blockDataSize, '\x80'); }, true},
      {"block data all 0x7F", [&](std::string& b) { fill(b, h.blockDataOffset, h.blockDataSize, '\x7F'); }, true},
      {"names point past the strings", [&](std::string& b) { fill(b, h.namesOffset, h.sitesOffset - h.namesOffset, '\x7F'); }, true},
      {"sites point past the names", [&](std::string& b) { fill(b, h.sitesOffset, h.scopeIndexOffset - h.sitesOffset, '\x7F'); }, true},
      {"files point past the strings", [&](std::string& b) { fill(b, h.filesOffset, h.namesOffset - h.filesOffset, '\x7F'); }, true},
      {"string lengths too long", [&](std::string& b) { fill(b, h.stringsOffset + 1, h.stringsSize - 1, '\x7E'); }, true},
      {"block data without its end", [&](std::string& b) { fill(b, h.blockDataOffset, h.blockDataSize, '\x01'); }, true},
  };
  // Each case damages a fresh copy. Lookups then run at every address whatever Parse said; their
  // results are ignored, and only a read into the guard page would end the test.
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    const auto data = Guarded(bytes, "", true);
    EXPECT_EQ(data->Parse(), c.parses) << c.what;
    for (std::uint64_t a : Program().addresses) data->LookupInlined(Program().elf.linkBase, a, NoMemory());
  }
  // Every cut of the data is refused, at any length.
  for (std::size_t size = 0; size < good.size(); size += 1 + size / 8)
    EXPECT_FALSE(Guarded(good.substr(0, size), "", true)->Parse()) << size;
}

// The module-data loader maps compact data from the section its container names, only
// when the section has the size the container gives.
TEST(CompactDebugData, TheSectionIsMappedWhenTheReferenceMatchesIt) {
  const std::string data = Build("");
  const std::string folder = testing::TempDir(), program = folder + "compact-carrier-" + std::to_string(getpid());
  const std::string section = program + ".section";
  // The built data is written to a file so that objcopy can add it to a copy of the program under
  // the section name.
  std::ofstream(section, std::ios::binary) << data;
  ASSERT_EQ(std::system(("cp " + std::string(INLINED_PROGRAM) + " " + program + " && " + OBJCOPY + " --add-section " +
                         std::string(CompactDebugSection) + "=" + section + " " + program)
                            .c_str()),
            0);
  // The reference records the section's size, and the loader maps the section only when that size
  // matches. The cases therefore vary the size, the section's presence and the file.
  const auto size = static_cast<std::uint32_t>(data.size());
  const struct {
    const char* what;
    std::string file, reference;
    bool maps;
  } cases[] = {
      {"the section's size", program, CompactReference(size), true},
      {"a size one byte short", program, CompactReference(size - 1), false},
      {"a program without the section", INLINED_PROGRAM, CompactReference(size), false},
      {"no such file", program + ".missing", CompactReference(size), false},
  };
  for (const auto& c : cases) {
    // A missing section, a missing file or a size mismatch must give a null pointer, not a pointer
    // to data that fails later.
    const auto debug = MapCompactDebugData(c.file, c.reference, 6101, "", true);
    ASSERT_EQ(debug != nullptr, c.maps) << c.what;
    if (!debug) continue;
    ASSERT_TRUE(debug->Parse()) << c.what;
    // The mapped data must span exactly the bytes written into the section.
    EXPECT_EQ(debug->Size(), data.size());
    TOwnLocation where;
    EXPECT_TRUE(debug->Lookup(Program().elf.linkBase, Program().addresses.front(), NoMemory(), where)) << c.what;
  }
  // The program copy and section file are removed only when the earlier assertions pass.
  std::remove(program.c_str());
  std::remove(section.c_str());
}
}  // namespace
