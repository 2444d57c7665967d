// Resolving code addresses to function, file and line: the crash reporter's own debug
// data (as dztool embeds it) against addr2line on the same binary and the same random
// addresses. It compares the answers, not only their number, and times both.
//   resolve_bench [BINARY] [--count N] [--seed S] [--floor PERCENT] [--chain-floor PERCENT] [--show K]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "DebugDataBuilder.h"
#include "capture/modules/ModuleData.h"
#include "capture/modules/ModuleDataLoader.h"
#include "capture/stack/CompactDebugFormat.h"
#include "capture/stack/OwnDebugData.h"
#include "platform/ElfSymbols.h"
#include "platform/Modules.h"

using namespace dz;

namespace {
const char* const Usage =
    "usage: resolve_bench [BINARY] [--count N] [--seed S] [--floor PERCENT] [--chain-floor PERCENT] [--show K]\n"
    "  BINARY must carry crash-reporter data (default: the dzcrash beside resolve_bench); N random code\n"
    "  addresses (default 3000) are resolved by its own debug data and by addr2line -i.\n"
    "  --floor exits 1 when fewer than PERCENT of them give addr2line's innermost function,\n"
    "  file and line; --chain-floor exits 1 when fewer give addr2line's whole inline chain; --show\n"
    "  prints the first K differences.\n";

// The binary is not loaded: no code bytes are read.
struct NoMemory : TMemoryAccess {
  bool Read(std::uintptr_t, void*, std::size_t) const override { return false; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One level of an answer: function as "Class.routine", file name and line.
struct TFrame {
  std::string function, file;
  unsigned line = 0;
  bool operator==(const TFrame&) const = default;
};
using TAnswer = std::vector<TFrame>;  // innermost first

// A name as the debug data stores it: the older layout keeps class and routine of at
// most 127 bytes each, the compact one whole names.
bool wholeNames = false;
std::string Stored(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (wholeNames) return name;
  if (dot == std::string::npos) return name.substr(0, 127);
  return name.substr(0, std::min<std::size_t>(dot, 127)) + "." + name.substr(dot + 1, 127);
}

std::string Describe(const TAnswer& a) {
  std::string s;
  for (const TFrame& f : a) s += (s.empty() ? "" : "\n     <- ") + f.function + " " + f.file + ":" + std::to_string(f.line);
  return s.empty() ? "(nothing)" : s;
}

// addr2line names the innermost level after the symbol of the function whose code it is
// when the debug information has no mangled name for it (an inlined function, or a
// function of a lambda's type), and every outer level by the debug information's name.
// So that level's function may also be the outermost level's, or its symbol.
// addr2line names an inlined function by its plain name; ours is qualified.
bool SameFunction(const std::string& own, const std::string& want) {
  if (own == want) return true;
  const std::size_t dot = own.rfind('.');
  return want.find('.') == std::string::npos && dot != std::string::npos && own.compare(dot + 1, std::string::npos, want) == 0;
}

bool SameInnermost(const TAnswer& own, const TAnswer& want, const std::string& symbol) {
  if (own.empty() || own.front().file != want.front().file || own.front().line != want.front().line) return false;
  return SameFunction(own.front().function, want.front().function) ||
         (want.size() > 1 && SameFunction(own.back().function, want.front().function)) ||
         (!symbol.empty() && want.front().function == symbol);
}

// What differs first between two answers, for the count of differences by kind.
std::string DifferenceKind(const TAnswer& own, const TAnswer& want, const std::string& symbol) {
  if (own.empty()) return "no answer";
  if (!SameInnermost(own, want, symbol)) {
    if (own.front().file != want.front().file) return "innermost file";
    if (own.front().line != want.front().line) return "innermost line";
    return "innermost function";
  }
  if (own.size() != want.size()) return own.size() < want.size() ? "fewer inline levels" : "more inline levels";
  for (std::size_t i = 1; i < own.size(); ++i) {
    if (own[i].file != want[i].file || own[i].line != want[i].line) return "caller's file or line";
    if (!SameFunction(own[i].function, want[i].function) && !(i + 1 == own.size() && want[i].function == symbol))
      return "caller's function";
  }
  return "same";
}

// Once addr2line has named an address after a function's symbol, it names that function
// so as the outermost level of other addresses too: that level may be the symbol.
bool SameChain(const TAnswer& own, const TAnswer& want, const std::string& symbol) {
  if (own.size() != want.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const bool named = i == 0 || SameFunction(own[i].function, want[i].function) ||
                       (i + 1 == own.size() && !symbol.empty() && want[i].function == symbol);
    if (own[i].file != want[i].file || own[i].line != want[i].line || !named) return false;
  }
  return true;
}

// The name of the symbol whose code holds each address, as addr2line's answers are read.
std::vector<std::string> SymbolsOf(const TElfFunctions& elf, const std::vector<std::uint64_t>& addresses) {
  std::vector<const TElfSymbol*> sorted;
  for (const TElfSymbol& s : elf.symbols)
    if (s.size > 0) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(), [](const TElfSymbol* a, const TElfSymbol* b) { return a->value < b->value; });
  std::vector<std::string> names;
  for (std::uint64_t a : addresses) {
    auto at = std::upper_bound(sorted.begin(), sorted.end(), a, [](std::uint64_t v, const TElfSymbol* s) { return v < s->value; });
    const TElfSymbol* holder = at == sorted.begin() ? nullptr : *(at - 1);
    names.push_back(holder && a < holder->value + holder->size ? Stored(RoutineName(holder->name)) : "");
  }
  return names;
}

std::vector<std::uint64_t> RandomAddresses(const TElfFunctions& elf, std::size_t count, unsigned seed) {
  std::vector<const TElfSymbol*> functions;
  std::vector<std::uint64_t> ends;  // running total of code bytes
  for (const TElfSymbol& s : elf.symbols)
    if (s.size > 0) {
      functions.push_back(&s);
      ends.push_back((ends.empty() ? 0 : ends.back()) + s.size);
    }
  std::vector<std::uint64_t> addresses;
  if (functions.empty()) return addresses;
  std::mt19937_64 random(seed);
  while (addresses.size() < count) {
    const std::uint64_t byte = random() % ends.back();
    const std::size_t i = std::upper_bound(ends.begin(), ends.end(), byte) - ends.begin();
    addresses.push_back(functions[i]->value + (byte - (i ? ends[i - 1] : 0)));
  }
  return addresses;
}

// addr2line -a -f -i: per address its line, then a function and a file:line per level.
std::vector<TAnswer> Addr2Line(const std::string& binary, const std::vector<std::uint64_t>& addresses, double& seconds) {
  const std::string list = TemporaryFolder() + "resolve_bench_" + std::to_string(getpid());
  {
    std::ofstream out(list + ".in");
    for (std::uint64_t a : addresses) out << std::hex << "0x" << a << "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = RunRedirected({"addr2line", "-a", "-f", "-i", "-e", binary}, list + ".in", list + ".out");
  seconds = Seconds(start);
  std::ifstream in(list + ".out");
  std::vector<TAnswer> answers;
  std::string function, place;
  while (status == 0 && std::getline(in, function)) {
    if (function.rfind("0x", 0) == 0) {
      answers.emplace_back();
      continue;
    }
    if (!std::getline(in, place) || answers.empty()) break;
    place = place.substr(0, place.find(" (discriminator"));
    const std::size_t colon = place.rfind(':');
    TFrame f;
    // Mangled names come from the symbols; an inlined function is named as written.
    f.function = function == "??" ? "" : Stored(function.rfind("_Z", 0) == 0 ? RoutineName(function) : function);
    f.file = FilePart(place.substr(0, colon));
    f.line = colon == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(place.c_str() + colon + 1, nullptr, 10));
    if (f.file == "??" || f.line == 0) f.file.clear(), f.line = 0;
    answers.back().push_back(f);
  }
  std::remove((list + ".in").c_str());
  std::remove((list + ".out").c_str());
  if (answers.size() != addresses.size()) answers.clear();
  return answers;
}
}  // namespace

int main(int argc, char** argv) {
  // The build puts dzcrash in the same folder as this program; the working folder may be any.
  std::string binary = FolderPart(ExecutablePath()) + "dzcrash";
  std::size_t count = 3000, show = 0;
  unsigned seed = 42;
  double floor = 0, chainFloor = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--count" && value) count = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--seed" && value) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--floor" && value) floor = std::strtod(argv[++i], nullptr);
    else if (a == "--chain-floor" && value) chainFloor = std::strtod(argv[++i], nullptr);
    else if (a == "--show" && value) show = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--help" || a == "-h") return std::fputs(Usage, stdout), 0;
    else if (a[0] != '-') binary = a;
    else return std::fprintf(stderr, "resolve_bench: unknown option %s\n%s", a.c_str(), Usage), 2;
  }
  if (count == 0) return std::fprintf(stderr, "resolve_bench: --count must be at least 1\n%s", Usage), 2;
  std::string section;
  if (!ReadElfSection(binary, ".dzdata", &section))
    return std::fprintf(stderr, "resolve_bench: %s carries no crash-reporter data\n%s", binary.c_str(), Usage), 2;
  const auto data = ParseModuleData(section);
  if (!data || data->DebugData.empty())
    return std::fprintf(stderr, "resolve_bench: %s carries no debug data (embed it with dztool)\n", binary.c_str()), 2;
  TElfFunctions elf;
  ReadElfFunctions(binary, elf);
  const std::vector<std::uint64_t> addresses = RandomAddresses(elf, count, seed);
  if (addresses.empty()) return std::fprintf(stderr, "resolve_bench: no functions in %s\n", binary.c_str()), 2;

  std::fprintf(stderr, "resolving %zu addresses of %s...\n", addresses.size(), binary.c_str());
  SetDebugNameCodec(DebugNameCodec());
  auto start = std::chrono::steady_clock::now();
  // As the module-data loader reads it: compact data mapped from its section, older data as inflated.
  const bool valid = CheckPassword("", data->CheckBlock);
  std::unique_ptr<TOwnDebugData> loaded =
      IsCompactReference(data->DebugData)
          ? MapCompactDebugData(binary, data->DebugData, data->Version, "", valid)
          : std::make_unique<TOwnDebugData>(data->DebugData, data->Version, "", valid, TCodeMode::Bits64);
  if (!loaded || !loaded->Parse())
    return std::fprintf(stderr, "resolve_bench: the debug data of %s is damaged\n", binary.c_str()), 1;
  const TOwnDebugData& debug = *loaded;
  const double parse = Seconds(start);
  wholeNames = debug.Compact();
  NoMemory memory;
  std::vector<TAnswer> own;
  start = std::chrono::steady_clock::now();
  for (std::uint64_t a : addresses) {
    TAnswer answer;
    for (const TOwnLocation& l : debug.LookupInlined(elf.linkBase, a, memory))
      answer.push_back({l.className.empty() ? l.routine : l.className + "." + l.routine, FilePart(l.unit), l.sourceLine});
    own.push_back(std::move(answer));
  }
  const double lookup = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (std::uint64_t a : addresses) {
    TOwnLocation where;
    debug.Lookup(elf.linkBase, a, memory, where);
  }
  const double innermostLookup = Seconds(start);

  double tool = 0;
  const std::vector<TAnswer> reference = Addr2Line(binary, addresses, tool);
  const std::vector<std::string> symbols = SymbolsOf(elf, addresses);
  if (reference.empty()) return std::fprintf(stderr, "resolve_bench: addr2line failed on %s\n", binary.c_str()), 1;

  std::size_t described = 0, innermost = 0, whole = 0, shown = 0;
  std::map<std::string, std::size_t> kinds;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const TAnswer& want = reference[i];
    if (want.empty() || want.front().line == 0) continue;  // addr2line knows no line there either
    ++described;
    const bool same = SameInnermost(own[i], want, symbols[i]);
    const bool chain = same && SameChain(own[i], want, symbols[i]);
    innermost += same;
    whole += chain;
    if (!chain) ++kinds[DifferenceKind(own[i], want, symbols[i])];
    if (!chain && shown < show) {
      ++shown;
      std::printf("0x%llx\n  addr2line: %s\n  own:       %s\n", static_cast<unsigned long long>(addresses[i]),
                  Describe(want).c_str(), Describe(own[i]).c_str());
    }
  }
  const double percent = described ? 100.0 * innermost / described : 0;
  std::printf("addresses with a line in addr2line: %zu of %zu\n", described, addresses.size());
  std::printf("same innermost function, file and line: %zu (%.2f%%)\n", innermost, percent);
  std::printf("same whole inline chain: %zu (%.2f%%)\n", whole, described ? 100.0 * whole / described : 0);
  for (const auto& [kind, n] : kinds) std::printf("  differing in %s: %zu\n", kind.c_str(), n);
  std::printf("own debug data: %.2f MB inflated (%zu bytes), %s, %zu %s%s, %.4f s to read, %.2f us per address (%.2f us for its "
              "innermost level alone)\n",
              debug.Size() / 1e6, static_cast<std::size_t>(debug.Size()), debug.Compact() ? "compact layout" : "unit layout", debug.UnitCount(),
              debug.Compact() ? "scopes" : "units", debug.Indexed() ? "" : " (not indexed)", parse,
              lookup * 1e6 / addresses.size(), innermostLookup * 1e6 / addresses.size());
  std::printf("addr2line:      %.2f us per address\n", tool * 1e6 / addresses.size());
  if (floor > 0 && percent < floor) {
    std::printf("below the floor of %.2f%%\n", floor);
    return 1;
  }
  const double chainPercent = described ? 100.0 * whole / described : 0;
  if (chainFloor > 0 && chainPercent < chainFloor) {
    std::printf("whole chains below the floor of %.2f%%\n", chainFloor);
    return 1;
  }
  return 0;
}
