#include "DebugDataBuilder.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "capture/modules/debuginfo/DwarfDeclaration.h"
#include "platform/ElfSymbols.h"
#include "platform/Modules.h"
#include "encodings/NameCipher.h"

using namespace dz;

namespace {
constexpr std::size_t MaxNameSegment = 127;
constexpr std::uint32_t MaxStep = 0x10000;  // the largest address or line step of one record

// One row of a line table; `line` 0 marks the end of a sequence (no code until the next row).
struct TRow {
  std::uint64_t address;
  std::uint32_t line;
  std::string file;
};

using TRange = std::pair<std::uint64_t, std::uint64_t>;

// A function's out-of-line code, or one inlined call inside it.
struct TScope {
  std::string routine;
  std::uint32_t declLine = 0;
  std::string callFile;  // for an inlined call: where its caller calls it
  std::uint32_t callLine = 0;
  std::vector<TRange> ranges;
  std::uint64_t entry = 0;  // where a call enters it
  std::vector<TScope> children;
};

void U16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A name as one enciphered segment of at most 127 bytes; `continues` sets the top bit
// of its length: another segment follows, joined with ".".
void Name(std::string& b, std::string name, const std::string& password, bool continues = false) {
  if (name.size() > MaxNameSegment) name.resize(MaxNameSegment);
  TNameCipher(password).Encipher(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
  b += static_cast<char>(name.size() | (continues ? 0x80 : 0));
  b += name;
}

// "Class.routine" as two segments, so that a long class name never cuts the routine's.
void RoutineSegments(std::string& b, const std::string& routine, const std::string& password) {
  const std::size_t dot = routine.find('.');
  if (dot == std::string::npos) return Name(b, routine, password);
  Name(b, routine.substr(0, dot), password, true);
  Name(b, routine.substr(dot + 1), password);
}

// --- Reading the DWARF ------------------------------------------------------------------

void ReadRows(Dwarf_Die& cu, std::vector<TRow>& rows) {
  Dwarf_Lines* lines = nullptr;
  std::size_t count = 0;
  if (dwarf_getsrclines(&cu, &lines, &count) != 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    Dwarf_Line* l = dwarf_onesrcline(lines, i);
    Dwarf_Addr address = 0;
    int line = 0;
    bool end = false;
    if (!l || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0) continue;
    if (dwarf_lineendsequence(l, &end) == 0 && end) {
      rows.push_back({address, 0, {}});
      continue;
    }
    if (line <= 0) continue;
    const char* file = dwarf_linesrc(l, nullptr, nullptr);
    rows.push_back({address, static_cast<std::uint32_t>(line), file ? FilePart(file) : std::string()});
  }
}

// The namespaces and classes around each function's declaration, by the offset of its
// entry: functions with internal linkage carry no mangled name to take them from.
using TOwners = std::unordered_map<Dwarf_Off, std::string>;

void CollectOwners(Dwarf_Die* die, const std::string& owner, TOwners& owners) {
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram) owners[dwarf_dieoffset(&child)] = owner;
    if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
        tag == DW_TAG_union_type) {
      const char* name = dwarf_diename(&child);
      const std::string own = name ? name : tag == DW_TAG_namespace ? "(anonymous namespace)" : "";
      CollectOwners(&child, owner.empty() ? own : owner + "::" + own, owners);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

std::string ScopeName(Dwarf_Die* die, const TOwners& owners) {
  Dwarf_Attribute attribute;
  for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
    if (dwarf_attr_integrate(die, name, &attribute))
      if (const char* s = dwarf_formstring(&attribute)) return RoutineName(s);
  Dwarf_Die declaration = DeclarationOf(*die);
  const char* name = dwarf_diename(&declaration);
  if (!name) return {};
  if (dwarf_hasattr_integrate(die, DW_AT_external)) return name;  // C linkage: the symbol is the plain name
  const auto owner = owners.find(dwarf_dieoffset(&declaration));
  if (owner == owners.end() || owner->second.empty()) return ShortTypeNames(name);
  std::string prefix = owner->second;
  std::replace(prefix.begin(), prefix.end(), '.', '_');
  return ShortTypeNames(prefix) + "." + ShortTypeNames(name);
}

std::vector<TRange> Ranges(Dwarf_Die* die) {
  std::vector<TRange> ranges;
  Dwarf_Addr base = 0, start = 0, end = 0;
  for (std::ptrdiff_t at = 0; (at = dwarf_ranges(die, at, &base, &start, &end)) > 0;)
    if (end > start) ranges.emplace_back(start, end);
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

std::string CallFile(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  Dwarf_Word index = 0;
  Dwarf_Die cu;
  Dwarf_Files* files = nullptr;
  std::size_t count = 0;
  if (!dwarf_attr(die, DW_AT_call_file, &attribute) || dwarf_formudata(&attribute, &index) != 0 ||
      !dwarf_diecu(die, &cu, nullptr, nullptr) || dwarf_getsrcfiles(&cu, &files, &count) != 0 || index >= count)
    return {};
  const char* name = dwarf_filesrc(files, index, nullptr, nullptr);
  return name ? FilePart(name) : std::string();
}

TScope MakeScope(Dwarf_Die* die, const TOwners& owners) {
  TScope s;
  s.routine = ScopeName(die, owners);
  int line = 0;
  if (dwarf_decl_line(die, &line) == 0 && line > 0) s.declLine = static_cast<std::uint32_t>(line);
  s.ranges = Ranges(die);
  Dwarf_Addr entry = 0;
  s.entry = dwarf_entrypc(die, &entry) == 0 ? entry : s.ranges.empty() ? 0 : s.ranges.front().first;
  return s;
}

// The inlined calls below `die`, through lexical blocks; a nested function is a
// function of its own.
void CollectInlined(Dwarf_Die* die, TScope& scope, const TOwners& owners) {
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram) continue;
    if (tag != DW_TAG_inlined_subroutine) {
      CollectInlined(&child, scope, owners);
      continue;
    }
    TScope inlined = MakeScope(&child, owners);
    Dwarf_Attribute attribute;
    Dwarf_Word line = 0;
    if (dwarf_attr(&child, DW_AT_call_line, &attribute) && dwarf_formudata(&attribute, &line) == 0)
      inlined.callLine = static_cast<std::uint32_t>(line);
    inlined.callFile = CallFile(&child);
    CollectInlined(&child, inlined, owners);
    if (!inlined.ranges.empty()) scope.children.push_back(std::move(inlined));
  } while (dwarf_siblingof(&child, &child) == 0);
}

// Every function with code below `die`.
void CollectFunctions(Dwarf_Die* die, const TOwners& owners, std::vector<TScope>& functions) {
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    if (dwarf_tag(&child) == DW_TAG_subprogram) {
      TScope f = MakeScope(&child, owners);
      if (!f.ranges.empty()) {
        CollectInlined(&child, f, owners);
        functions.push_back(std::move(f));
      }
    }
    CollectFunctions(&child, owners, functions);
  } while (dwarf_siblingof(&child, &child) == 0);
}

bool ReadDwarf(const std::string& binary, std::vector<TRow>& rows, std::vector<TScope>& functions) {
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
    if (dwarf_offdie(dwarf, offset + headerSize, &cu)) {
      ReadRows(cu, rows);
      TOwners owners;
      CollectOwners(&cu, "", owners);
      CollectFunctions(&cu, owners, functions);
    }
    offset = next;
  }
  dwarf_end(dwarf);
  ::close(fd);
  // At one address an end of sequence comes before the rows of the next sequence.
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    return a.address != b.address ? a.address < b.address : (a.line == 0 && b.line != 0);
  });
  return !rows.empty();
}

// --- Writing units ----------------------------------------------------------------------

// The file and line an address shows at one level of inlining.
struct TValue {
  std::string file;
  std::uint32_t line = 0;  // 0: unknown
};

// A child's range lying in the range being written.
struct TChildRange {
  const TScope* scope;
  TRange range;
};

class TUnitWriter {
 public:
  TUnitWriter(const std::vector<TRow>& rows, std::uint64_t base, const std::string& password)
      : rows_(rows), base_(base), password_(password) {}

  // The units of one range of a scope, each followed by the units of the calls inlined there.
  void WriteRange(const TScope& scope, const TRange& range) {
    std::vector<TChildRange> children;
    for (const TScope& c : scope.children)
      for (const TRange& r : c.ranges)
        if (r.first >= range.first && r.first < range.second) children.push_back({&c, r});
    std::sort(children.begin(), children.end(),
              [](const TChildRange& a, const TChildRange& b) { return a.range.first < b.range.first; });
    std::size_t nextChild = 0;

    std::vector<std::uint64_t> points{range.first};
    auto row = std::upper_bound(rows_.begin(), rows_.end(), range.first,
                                [](std::uint64_t a, const TRow& r) { return a < r.address; });
    for (; row != rows_.end() && row->address < range.second; ++row) points.push_back(row->address);
    for (const TChildRange& c : children) {
      points.push_back(c.range.first);
      if (c.range.second < range.second) points.push_back(c.range.second);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    TSegment segment;
    for (std::uint64_t p : points) {
      const TValue v = ValueAt(p, children);
      if (v.line == 0) continue;  // no line here: the previous one goes on
      if (segment.open && (v.file != segment.file || v.line < segment.line || p - segment.running > MaxStep ||
                           v.line - segment.line > MaxStep)) {
        Close(segment, p);
        WriteChildren(children, nextChild, p);
      }
      if (!segment.open) {
        Open(segment, scope, p, v);
        continue;
      }
      if (v.line > segment.line) {
        Record(segment.records, static_cast<std::uint32_t>(p - segment.running), v.line - segment.line);
        segment.running = p;
        segment.line = v.line;
      }
    }
    if (segment.open) Close(segment, range.second);
    WriteChildren(children, nextChild, range.second);
  }

  std::uint32_t Count() const { return count_; }
  const std::string& Units() const { return units_; }

 private:
  struct TSegment {
    bool open = false;
    std::string file;
    std::uint64_t start = 0, running = 0;
    std::uint32_t firstLine = 0, line = 0;
    std::string records;
  };

  TValue ValueAt(std::uint64_t p, const std::vector<TChildRange>& children) const {
    for (const TChildRange& c : children)
      if (p >= c.range.first && p < c.range.second) return {c.scope->callFile, c.scope->callLine};
    auto row = std::upper_bound(rows_.begin(), rows_.end(), p, [](std::uint64_t a, const TRow& r) { return a < r.address; });
    if (row == rows_.begin()) return {};
    --row;
    return {row->file, row->line};
  }

  // The unit opens the procedure at its first line (never above the line it starts on),
  // then steps, without moving, to the line of its first address.
  void Open(TSegment& s, const TScope& scope, std::uint64_t at, const TValue& v) {
    s = TSegment{};
    s.open = true;
    s.file = v.file;
    s.start = s.running = at;
    s.firstLine = scope.declLine && scope.declLine <= v.line ? scope.declLine : v.line;
    U32(s.records, (((4095u << 16) | 0u) << 4) | 0xF);  // no address step, one line step, opens
    RoutineSegments(s.records, scope.routine.empty() ? "?" : scope.routine, password_);
    s.line = s.firstLine;
    if (v.line > s.line) {
      U32(s.records, (((4095u << 16) | (v.line - s.line - 1)) << 4) | 0xB);  // no address step
      s.line = v.line;
    }
  }

  void Close(TSegment& s, std::uint64_t end) {
    s.open = false;
    if (end <= s.start) return;
    Name(units_, s.file.empty() ? "unknown.cpp" : s.file, password_);
    U32(units_, s.firstLine - 1);
    U32(units_, static_cast<std::uint32_t>(s.start - base_ - 4096));
    U32(units_, static_cast<std::uint32_t>(end - s.start));
    U32(units_, static_cast<std::uint32_t>(s.records.size()));
    units_ += s.records;
    ++count_;
  }

  // The inlined calls that start before `until`, right after the unit that holds them.
  void WriteChildren(const std::vector<TChildRange>& children, std::size_t& next, std::uint64_t until) {
    for (; next < children.size() && children[next].range.first < until; ++next)
      WriteRange(*children[next].scope, children[next].range);
  }

  // A record moving the address by a (>= 0) and the line by d (> 0).
  static void Record(std::string& b, std::uint32_t a, std::uint32_t d) {
    if (a >= 1 && a <= 32 && d >= 1 && d <= 4) {
      b += static_cast<char>(((d - 1) << 6) | ((a - 1) << 1));
      return;
    }
    if (a == 0) {
      U32(b, (((4095u << 16) | (d - 1)) << 4) | 0xB);
      return;
    }
    U32(b, (0x0FFEFFFEu << 4) | 0xB);  // the long form: two 16-bit deltas follow
    U16(b, d - 1);
    U16(b, a - 1);
  }

  const std::vector<TRow>& rows_;
  std::uint64_t base_;
  const std::string& password_;
  std::string units_;
  std::uint32_t count_ = 0;
};
}  // namespace

// The standard library's names as its users write them: "std::string" for the whole
// basic_string spelling, and without default template arguments (allocators, deleters,
// character traits). Every function of a program carries its name in the debug data,
// and these spellings made up most of their bytes.
std::string ShortTypeNames(std::string name) {
  static const std::pair<const char*, const char*> spellings[] = {
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"},
      {"std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"},
      {"std::__cxx11::", "std::"},
  };
  for (const auto& [longer, shorter] : spellings)
    for (std::size_t at; (at = name.find(longer)) != std::string::npos;) name.replace(at, std::strlen(longer), shorter);
  // ", std::allocator<...>" and the like as a last template argument.
  for (const char* defaulted : {", std::allocator<", ", std::default_delete<", ", std::char_traits<char>"}) {
    for (std::size_t at = 0; (at = name.find(defaulted, at)) != std::string::npos;) {
      std::size_t end = at + std::strlen(defaulted);
      for (int depth = defaulted[std::strlen(defaulted) - 1] == '<' ? 1 : 0; depth > 0 && end < name.size(); ++end)
        depth += name[end] == '<' ? 1 : name[end] == '>' ? -1 : 0;
      const std::size_t next = name.find_first_not_of(' ', end);
      if (next != std::string::npos && name[next] == '>') name.erase(at, end - at);
      else at = end;
    }
  }
  return name;
}

std::string RoutineName(const std::string& mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  // Parts the compiler split off or specialised keep the function's name: "f [clone .cold]",
  // or "f.cold" where the name is not mangled.
  for (std::size_t clone; (clone = name.find(" [clone ")) != std::string::npos;)
    name.erase(clone, name.find(']', clone) == std::string::npos ? std::string::npos : name.find(']', clone) - clone + 1);
  for (const char* suffix : {".cold", ".part.", ".isra.", ".constprop.", ".lto_priv."})
    if (const std::size_t at = name.find(suffix); at != std::string::npos && status != 0) name.resize(at);
  // Cut the parameter list: the last top-level "(" that is not part of "(anonymous namespace)".
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    else if (name[i] == '(' && --depth == 0 && name.compare(i, 21, "(anonymous namespace)") != 0) {
      name.resize(i);
      break;
    }
  }
  // A template function's return type comes first: up to the last space outside
  // template arguments and parentheses, unless that space follows "operator".
  int level = 0;
  std::size_t returnEnd = std::string::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<' || name[i] == '(') ++level;
    else if ((name[i] == '>' || name[i] == ')') && level > 0) --level;
    else if (level == 0 && name[i] == ' ' && !(i >= 8 && name.compare(i - 8, 8, "operator") == 0)) returnEnd = i;
  }
  if (returnEnd != std::string::npos) name.erase(0, returnEnd + 1);
  // The last "::" outside template arguments and parentheses.
  std::size_t split = std::string::npos;
  int nesting = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<' || name[i] == '(') ++nesting;
    else if ((name[i] == '>' || name[i] == ')') && nesting > 0) --nesting;
    else if (nesting == 0 && name[i] == ':' && name[i + 1] == ':') split = i++;
  }
  if (split == std::string::npos) return ShortTypeNames(name);
  std::string owner = name.substr(0, split), routine = name.substr(split + 2);
  std::replace(owner.begin(), owner.end(), '.', '_');
  return ShortTypeNames(owner) + "." + ShortTypeNames(routine);
}

std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error) {
  std::vector<TRow> rows;
  std::vector<TScope> functions;
  if (!ReadDwarf(binary, rows, functions)) {
    error = "no DWARF line tables in " + binary + " (build it with -g)";
    return {};
  }
  TElfFunctions elf;
  if (!ReadElfFunctions(binary, elf)) {
    error = "cannot read the symbols of " + binary;
    return {};
  }
  // Each range of each function, in address order (a function split into hot and cold
  // parts has two); code below the first page after the load base cannot be described.
  // A function takes its symbol's name where one starts at its code: the exact name,
  // where the debug information spells template arguments shorter or leaves out the
  // mangled name of a function with internal linkage.
  std::unordered_map<std::uint64_t, const std::string*> symbols;
  for (const TElfSymbol& f : elf.symbols) symbols.emplace(f.value, &f.name);
  for (TScope& f : functions)
    if (const auto symbol = symbols.find(f.entry); symbol != symbols.end()) f.routine = RoutineName(*symbol->second);
  std::vector<std::pair<const TScope*, TRange>> tops;
  for (const TScope& f : functions)
    for (const TRange& r : f.ranges)
      if (r.first >= elf.linkBase + 4096) tops.push_back({&f, r});
  std::sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  TUnitWriter writer(rows, elf.linkBase, password);
  std::uint64_t covered = 0;
  for (const auto& [scope, range] : tops) {
    if (range.first < covered) continue;  // the same code described twice (identical folding)
    writer.WriteRange(*scope, range);
    covered = range.second;
  }
  if (writer.Count() == 0) {
    error = "no function of " + binary + " has line information";
    return {};
  }
  std::string data;
  U32(data, writer.Count());
  return data + writer.Units();
}
