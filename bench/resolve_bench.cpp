// Resolving code addresses to file and line: the crash reporter's own debug data (as
// dztool embeds it) against addr2line on the same binary, over the same addresses.
//   resolve_bench [BINARY] [--count N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ElfSymbols.h"
#include "capture/modules/ModuleData.h"
#include "capture/stack/OwnDebugData.h"

using namespace dz;

namespace {
const char* const Usage = "usage: resolve_bench [BINARY] [--count N]\n"
                          "  BINARY must carry crash-reporter data (default build/bin/dzcrash)\n";

// The binary is not loaded: the procedure heads are not read.
struct NoMemory : TMemoryAccess {
  bool Read(std::uintptr_t, void*, std::size_t) const override { return false; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  std::string binary = "build/bin/dzcrash";
  std::size_t count = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) count = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--help" || a == "-h") return std::fputs(Usage, stdout), 0;
    else if (a[0] != '-') binary = a;
    else return std::fprintf(stderr, "resolve_bench: unknown option %s\n%s", a.c_str(), Usage), 2;
  }
  std::string section;
  if (!ReadElfSection(binary, ".dzdata", &section))
    return std::fprintf(stderr, "resolve_bench: %s carries no crash-reporter data\n%s", binary.c_str(), Usage), 2;
  const auto data = ParseModuleData(section);
  if (!data || data->DebugData.empty())
    return std::fprintf(stderr, "resolve_bench: %s carries no debug data (embed it with dztool)\n", binary.c_str()), 2;
  TElfFunctions elf;
  ReadElfFunctions(binary, elf);
  std::vector<std::uint64_t> addresses;
  std::mt19937_64 random(42);
  std::vector<const TElfSymbol*> functions;
  for (const TElfSymbol& s : elf.symbols)
    if (s.size > 0) functions.push_back(&s);
  if (functions.empty()) return std::fprintf(stderr, "resolve_bench: no functions in %s\n", binary.c_str()), 2;
  while (addresses.size() < count) {
    const TElfSymbol& f = *functions[random() % functions.size()];
    addresses.push_back(f.value + random() % f.size);
  }

  std::fprintf(stderr, "resolving %zu addresses of %s...\n", addresses.size(), binary.c_str());
  auto start = std::chrono::steady_clock::now();
  TOwnDebugData debug(data->DebugData, data->Version, "", CheckPassword("", data->CheckBlock));
  debug.Parse();
  NoMemory memory;
  std::size_t found = 0;
  for (std::uint64_t a : addresses) {
    TOwnLocation where;
    if (debug.Lookup(elf.linkBase, a, memory, where)) ++found;
  }
  const double own = Seconds(start);

  const std::string list = "/tmp/resolve_bench_addresses.txt";
  {
    std::ofstream out(list);
    for (std::uint64_t a : addresses) out << std::hex << "0x" << a << "\n";
  }
  start = std::chrono::steady_clock::now();
  const int status = std::system(("addr2line -f -C -e '" + binary + "' < " + list + " > /dev/null").c_str());
  const double tool = Seconds(start);
  std::remove(list.c_str());
  if (status != 0) return std::fprintf(stderr, "resolve_bench: addr2line failed\n"), 1;

  std::printf("own debug data: %.3f s (%.2f us per address, %zu of %zu found)\n", own, own * 1e6 / count, found, count);
  std::printf("addr2line:      %.3f s (%.2f us per address)\n", tool, tool * 1e6 / count);
  std::printf("ratio addr2line/own: %.1f\n", own > 0 ? tool / own : 0.0);
  return 0;
}
