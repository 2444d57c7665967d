/*
 * Splits stored procedure names into unit, class and procedure. DecodeSymbolName picks a scheme by
 * the name's form. Itanium C++ names go through the C++ ABI demangler and are cut at their last
 * top-level "::". Names starting with "@" are rewritten into dotted form by DecodeAtName. Other
 * dotted names, unless the dot opens a GCC clone suffix, are split by SplitQualifiedName. Anything
 * else is kept whole as the procedure.
 */
#include "capture/stack/RoutineNames.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/Text.h"

namespace dz {

namespace {
// Only a dot after the last slash or backslash counts, and the path is kept: "a/unit.pas" gives
// "a/unit", while "dir.x/unit" stays whole.
std::string WithoutExtension(const std::string& file) {
  const std::size_t slash = file.find_last_of("/\\");
  const std::size_t dot = file.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? file : file.substr(0, dot);
}

// GCC's names for split or specialised copies of a function ("f.cold", "f.isra.0").
bool CompilerClone(const std::string& suffix) {
  // These are matched as prefixes of the text after the first dot, so "cold.1" and "isra.0" match
  // too.
  for (const char* clone : {"cold", "part", "isra", "constprop", "lto_priv", "clone", "localalias", "str"})
    if (suffix.rfind(clone, 0) == 0) return true;
  return false;
}

// "ns::Cls<int>::Method(int) const" -> class "ns::Cls<int>", procedure "Method".
TRoutineName SplitCppName(const std::string& demangled) {
  // Characters inside template arguments are skipped, so any "::" or "(" in them does not count; a
  // '>' with no open '<' is ignored.
  int angle = 0;
  std::size_t end = demangled.size(), lastScope = std::string::npos;
  for (std::size_t i = 0; i < demangled.size(); ++i) {
    const char c = demangled[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (angle > 0) continue;
    // The phrase is stepped over whole so that its parenthesis does not end the name; a "::" right
    // after it is still seen.
    if (demangled.compare(i, 21, "(anonymous namespace)") == 0) {
      i += 20;
      continue;
    }
    // A '(' ends the name unless the eight characters before it are "operator", so
    // "operator()(int)" keeps "operator()".
    if (c == '(' && demangled.compare(i > 8 ? i - 8 : 0, 8, "operator") != 0) {
      end = i;
      break;
    }
    if (c == ':' && i + 1 < demangled.size() && demangled[i + 1] == ':') lastScope = i;
  }
  std::string name = demangled.substr(0, end);
  TRoutineName out;
  if (lastScope != std::string::npos && lastScope < end) {
    out.className = name.substr(0, lastScope);
    out.routine = name.substr(lastScope + 2);
  } else {
    out.routine = name;
  }
  return out;
}
}  // namespace

// With three or more parts, everything after the second dot is the procedure: "U.C.M.x" gives
// procedure "M.x". With an empty unitName, as DecodeSymbolName passes it, a non-empty first part
// of "A.B" is always the class.
TRoutineName SplitQualifiedName(const std::string& name, const std::string& unitName) {
  TRoutineName out;
  const std::size_t first = name.find('.');
  if (first == std::string::npos) {
    out.routine = name;
    return out;
  }
  const std::string a = name.substr(0, first), rest = name.substr(first + 1);
  const std::size_t second = rest.find('.');
  if (second != std::string::npos) {
    out.unit = a;
    out.className = rest.substr(0, second);
    out.routine = rest.substr(second + 1);
  } else {
    if (AsciiLower(a) != AsciiLower(WithoutExtension(unitName))) out.className = a;
    else out.unit = a;
    out.routine = rest;
  }
  return out;
}

// The "$" suffix and the outer '@' characters go first. In the first "@@" the second '@' becomes
// '_', so "A@@B" gives "A._B".
std::string DecodeAtName(const std::string& stored) {
  std::string name = stored.substr(0, stored.find('$'));
  if (!name.empty() && name.back() == '@') name.pop_back();
  if (!name.empty() && name.front() == '@') name.erase(0, 1);
  if (const std::size_t twin = name.find("@@"); twin != std::string::npos) name[twin + 1] = '_';
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '@') {
      name[i] = '.';
      ++i;  // the character right after a replaced one is not examined
    }
  return name;
}

bool DecodeSymbolName(const std::string& stored, TRoutineName& out) {
  out = TRoutineName{};
  if (stored.empty() || stored[0] == '?') return false;
  if (stored.rfind("_Z", 0) == 0) {
    int status = 0;
    // The demangler returns a buffer from malloc when passed no buffer, so it is released with
    // std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(stored.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) {
      out = SplitCppName(demangled.get());
      return true;
    }
  }
  // A "_Z" name that fails to demangle falls through to here. Names starting with "@$" skip the
  // at-form and reach the dotted or whole forms.
  if (stored[0] == '@' && stored.rfind("@$", 0) != 0) {
    out = SplitQualifiedName(DecodeAtName(stored), "");
    return true;
  }
  // Text from the first '@' on is dropped before splitting. "f.cold" stays whole as its procedure,
  // while "Unit.Proc" gives class "Unit".
  if (const std::size_t dot = stored.find('.'); dot != std::string::npos && !CompilerClone(stored.substr(dot + 1))) {
    out = SplitQualifiedName(stored.substr(0, stored.find('@')), "");
    return true;
  }
  out.routine = stored;
  return true;
}

}  // namespace dz
