/*
 * Expands %NAME% references in option texts. Each name is looked up in the environment, first
 * exactly and then ignoring letter case. A name the environment lacks goes to Fallback, which
 * knows only DATE, TIME and CD.
 */
#include "capture/options/ExpandVariables.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

// POSIX leaves this declaration to the program.
extern char** environ;  // the process environment (POSIX)

namespace dz {


namespace {
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameName(const char* a, std::size_t n, const std::string& b) {
  if (n != b.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The variable's value: the exact name first, then the name in any letter case, as
// option texts written for other systems spell them (%Temp%).
std::optional<std::string> Environment(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  // Only used when the exact-case getenv misses, so %Temp% can still find TEMP. Entries without
  // '=' are skipped.
  for (char** e = environ; e && *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    if (equals && SameName(*e, static_cast<std::size_t>(equals - *e), name)) return std::string(equals + 1);
  }
  return std::nullopt;
}

std::string Now(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  // strftime returns 0 when the result does not fit in 64 bytes, and the text is then empty.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

std::string Fallback(const std::string& name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "DATE") return Now("%x");
  if (upper == "TIME") return Now("%H:%M");
  if (upper == "CD") {
    char folder[PATH_MAX];
    // If getcwd fails, for example because the path is longer than PATH_MAX, CD expands to
    // nothing.
    return getcwd(folder, sizeof folder) ? folder : "";
  }
  return {};
}
}  // namespace

std::string ExpandVariables(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && NameChar(text[end])) ++end;
    // Only a name closed by '%' is replaced. "%%" gives an empty name, which neither lookup knows,
    // so it expands to nothing: "100%%" becomes "100".
    if (end < text.size() && text[end] == '%') {
      const std::string name = text.substr(i + 1, end - i - 1);
      auto value = Environment(name);
      out += value ? *value : Fallback(name);
      i = end + 1;
    } else {
      // The '%' and the name characters read so far are copied as they are. Scanning resumes at
      // the character that stopped them, so "50% off" stays "50% off".
      out.append(text, i, end - i);
      i = end;
    }
  }
  return out;
}

}  // namespace dz
