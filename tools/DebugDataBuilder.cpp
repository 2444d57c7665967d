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

// A function's name: from its mangled name where it has one, else its declared name as
// written (other tools name such functions so) after the namespaces and classes around it.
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
  if (owner == owners.end() || owner->second.empty()) return name;
  // The class is spelled short ("std::string"); the routine's own name as written.
  std::string prefix = ShortTypeNames(owner->second);
  std::replace(prefix.begin(), prefix.end(), '.', '_');
  return prefix + "." + name;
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
  if (const char* file = dwarf_decl_file(die)) s.declFile = FilePart(file);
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

std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error,
                              TCompactStats* stats) {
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
  // A function the debug information cannot name takes the name of the symbol that
  // starts at its code. Others keep the debug information's name, as other tools show it.
  std::unordered_map<std::uint64_t, const std::string*> symbols;
  for (const TElfSymbol& f : elf.symbols) symbols.emplace(f.value, &f.name);
  for (TScope& f : functions)
    if (const auto symbol = symbols.find(f.entry); f.routine.empty() && symbol != symbols.end())
      f.routine = RoutineName(*symbol->second);
  std::vector<TTopRange> all, tops;
  for (const TScope& f : functions)
    for (const TRange& r : f.ranges)
      if (r.first >= elf.linkBase + 4096) all.push_back({&f, r});
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::uint64_t covered = 0;
  for (const TTopRange& top : all) {
    if (top.second.first < covered) continue;  // the same code described twice (identical folding)
    tops.push_back(top);
    covered = top.second.second;
  }
  if (tops.empty()) {
    error = "no function of " + binary + " has line information";
    return {};
  }
  return WriteCompactDebugData(rows, tops, elf.linkBase, password, stats);
}
