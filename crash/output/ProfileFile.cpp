/*
 * Reads one value from INI-style text. Each line is trimmed, and blank lines and ';' comments are
 * skipped. A section header decides whether the keys after it count, and the first matching key
 * returns its trimmed, unquoted value.
 */
#include "output/ProfileFile.h"

#include <fstream>
#include <sstream>
#include <strings.h>

#include "platform/Text.h"

namespace dz {

namespace {
bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string Unquoted(const std::string& value) {
  // Quotes are removed only when both ends hold the same quote character: 'a' gives a, while "a'
  // stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}
}  // namespace

std::string ProfileStringIn(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t end = line.find(']');
      // A header with no ']' ends the current section, so its keys are skipped.
      inSection = end != std::string::npos && SameText(TrimBlanks(line.substr(1, end - 1)), section);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (inSection && equals != std::string::npos && SameText(TrimBlanks(line.substr(0, equals)), key))
      return Unquoted(TrimBlanks(line.substr(equals + 1)));  // the first such key counts
  }
  return {};
}

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream file(path, std::ios::binary);
  // An unreadable file gives the same empty result as a missing key.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return ProfileStringIn(text.str(), section, key);
}

}  // namespace dz
