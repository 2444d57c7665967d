#pragma once
// Reading objdump's listing (Intel syntax) to compare it with the disassembler: the
// instruction lines of a listing and the mnemonic of a line, in either spelling, with
// prefixes and the synonyms both sides may use reduced to one name.
#include <cstdint>
#include <cstdio>
#include <string>

namespace dz::objdump {

struct TObjdumpLine {
  std::uint64_t address = 0;
  int length = 0;
  std::string text;  // after the bytes, e.g. "mov    eax,DWORD PTR [rip+0x2f]"
};

// An instruction line "  addr:\tbytes \ttext"; false for any other line.
bool ParseObjdumpLine(const std::string& line, TObjdumpLine& out);

// The section a "Disassembly of section NAME:" line opens; false for any other line.
bool ParseSectionLine(const std::string& line, std::string& name);

// The mnemonic of a line of either side, lower case, without prefixes (lock, rep, bnd,
// segments, data16 ...) and with synonyms merged (je/jz, sal/shl, movabs/mov ...).
std::string CanonicalMnemonic(const std::string& text);

// Reads one line of a pipe or file without its line end; false at the end.
bool ReadLine(std::FILE* f, std::string& line);

// A path quoted for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace dz::objdump
