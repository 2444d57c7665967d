/*
 * Turns a /proc maps text into TMapping records. ParseMaps cuts the text into lines and drops any
 * line ParseMapLine refuses, instead of stopping. TakeHex and TakeWord each take one field off the
 * front of a string_view, so the fields are read in their fixed order.
 */
#include "platform/ProcMaps.h"

namespace dz {

namespace {
// Up to 16 hex digits at the start of `s`, taken off it; false when there is none.
bool TakeHex(std::string_view& s, std::uint64_t& value) {
  std::size_t i = 0;
  value = 0;
  // At most 16 hex digits are read, so the value cannot overflow 64 bits.
  for (; i < s.size() && i < 16; ++i) {
    const char c = s[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  return true;
}

// The next word of `s` after its leading spaces, taken off it.
std::string_view TakeWord(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && s[n] != ' ') ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

bool ParseMapLine(std::string_view line, TMapping& m) {
  if (!TakeHex(line, m.start) || line.empty() || line.front() != '-') return false;
  line.remove_prefix(1);
  // A range that is empty or reversed makes the whole line rejected.
  if (!TakeHex(line, m.end) || m.end <= m.start) return false;
  const std::string_view permissions = TakeWord(line);
  // Fewer than four permission letters rejects the line, so Readable's check of the first
  // character is always on a real field.
  if (permissions.size() < 4) return false;
  m.permissions = std::string(permissions);
  std::string_view offset = TakeWord(line);
  if (!TakeHex(offset, m.offset)) return false;
  TakeWord(line);  // device
  TakeWord(line);  // inode
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // The rest of the line, after its leading spaces, is the path. Spaces inside it and a "
  // (deleted)" suffix are kept.
  m.path = std::string(line);
  return true;
}
}  // namespace

std::vector<TMapping> ParseMaps(std::string_view text) {
  std::vector<TMapping> maps;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    TMapping m;
    if (ParseMapLine(text.substr(pos, eol - pos), m)) maps.push_back(std::move(m));
    pos = eol + 1;
  }
  return maps;
}

}  // namespace dz
