#include "DebugDataBuilder.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ElfSymbols.h"
#include "platform/Modules.h"
#include "encodings/NameCipher.h"

using namespace dz;

namespace {
constexpr std::size_t MaxNameSegment = 127;

struct TRow {
  std::uint64_t address;
  std::uint32_t line;
  std::string file;
};

void U16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A name as one enciphered segment of at most 127 bytes.
void Name(std::string& b, std::string name, const std::string& password) {
  if (name.size() > MaxNameSegment) name.resize(MaxNameSegment);
  TNameCipher(password).Encipher(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
  b += static_cast<char>(name.size());
  b += name;
}

// "Class.routine" from a symbol: the demangled name without its parameters, the last
// "::" part being the routine and the rest the class (or namespace).
std::string RoutineName(const std::string& mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  // Cut the parameter list: the last top-level "(" that is not part of "(anonymous namespace)".
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    else if (name[i] == '(' && --depth == 0 && name.compare(i, 21, "(anonymous namespace)") != 0) {
      name.resize(i);
      break;
    }
  }
  // The last "::" outside template arguments and parentheses.
  std::size_t split = std::string::npos;
  int nesting = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<' || name[i] == '(') ++nesting;
    else if ((name[i] == '>' || name[i] == ')') && nesting > 0) --nesting;
    else if (nesting == 0 && name[i] == ':' && name[i + 1] == ':') split = i++;
  }
  if (split == std::string::npos) return name;
  std::string owner = name.substr(0, split), routine = name.substr(split + 2);
  std::replace(owner.begin(), owner.end(), '.', '_');
  return owner + "." + routine;
}

bool ReadRows(const std::string& binary, std::vector<TRow>& rows) {
  const int fd = ::open(binary.c_str(), O_RDONLY);
  if (fd < 0) return false;
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (!dwarf) {
    ::close(fd);
    return false;
  }
  Dwarf_Off offset = 0, next = 0;
  std::size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_offdie(dwarf, offset + headerSize, &cu) && dwarf_getsrclines(&cu, &lines, &count) == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int line = 0;
        bool end = false;
        if (!l || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 || line <= 0) continue;
        if (dwarf_lineendsequence(l, &end) == 0 && end) continue;
        const char* file = dwarf_linesrc(l, nullptr, nullptr);
        rows.push_back({address, static_cast<std::uint32_t>(line), file ? FilePart(file) : std::string()});
      }
    }
    offset = next;
  }
  dwarf_end(dwarf);
  ::close(fd);
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.address < b.address; });
  return !rows.empty();
}

// A record moving the address by a (> 0) and the line by d (> 0).
void Record(std::string& b, std::uint32_t a, std::uint32_t d) {
  if (a >= 1 && a <= 32 && d >= 1 && d <= 4) {
    b += static_cast<char>(((d - 1) << 6) | ((a - 1) << 1));
    return;
  }
  U32(b, (0x0FFEFFFEu << 4) | 0xB);  // the long form: two 16-bit deltas follow
  U16(b, d - 1);
  U16(b, a - 1);
}
}  // namespace

std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error) {
  std::vector<TRow> rows;
  if (!ReadRows(binary, rows)) {
    error = "no DWARF line tables in " + binary + " (build it with -g)";
    return {};
  }
  TElfFunctions elf;
  if (!ReadElfFunctions(binary, elf)) {
    error = "cannot read the symbols of " + binary;
    return {};
  }
  std::sort(elf.symbols.begin(), elf.symbols.end(),
            [](const TElfSymbol& a, const TElfSymbol& b) { return a.value < b.value; });
  std::string units;
  std::uint32_t count = 0;
  std::uint64_t previousStart = ~0ull;
  for (const TElfSymbol& f : elf.symbols) {
    if (f.size == 0 || f.value == previousStart || f.value < elf.linkBase + 4096) continue;
    previousStart = f.value;
    auto row = std::lower_bound(rows.begin(), rows.end(), f.value,
                                [](const TRow& r, std::uint64_t a) { return r.address < a; });
    if (row == rows.end() || row->address != f.value) continue;  // no line for its entry point
    const TRow& first = *row;
    const std::string unit = first.file.empty() ? "unknown.cpp" : first.file;
    const std::string routine = RoutineName(f.name);
    const std::uint64_t end = f.value + f.size;
    // Lines only go up inside a unit: where the code goes back to an earlier line, the
    // function goes on in a new unit of the same names.
    std::uint64_t segment = f.value;
    std::uint32_t segmentLine = first.line, line = first.line;
    std::uint64_t running = f.value;
    std::string records;
    const auto open = [&] {
      records.clear();
      U32(records, (((4095u << 16) | 0u) << 4) | 0xF);  // no address step, one line step, opens
      Name(records, routine, password);
    };
    const auto close = [&](std::uint64_t until) {
      Name(units, unit, password);
      U32(units, segmentLine - 1);
      U32(units, static_cast<std::uint32_t>(segment - elf.linkBase - 4096));
      U32(units, static_cast<std::uint32_t>(until - segment));
      U32(units, static_cast<std::uint32_t>(records.size()));
      units += records;
      ++count;
    };
    open();
    for (++row; row != rows.end() && row->address < end; ++row) {
      if (row->file != first.file || row->address == running) continue;  // inlined code of other files
      if (row->line < line) {
        close(row->address);
        segment = running = row->address;
        segmentLine = line = row->line;
        open();
        continue;
      }
      const std::uint64_t a = row->address - running;
      if (row->line == line || a > 0x10000 || row->line - line > 0x10000) continue;
      Record(records, static_cast<std::uint32_t>(a), row->line - line);
      running = row->address;
      line = row->line;
    }
    close(end);
  }
  if (count == 0) {
    error = "no function of " + binary + " has line information";
    return {};
  }
  std::string data;
  U32(data, count);
  return data + units;
}
