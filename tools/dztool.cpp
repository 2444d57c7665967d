// dztool: the developer's command-line tool of the crash reporter.
//   dztool disasm [--bits 32|64] [--at ADDRESS] HEXBYTES|--file F
//   dztool options --dump BINARY|FILE.bin
//   dztool embed --options FILE.ini BINARY [--password P] [--description TEXT] [--version V]
//   dztool log FILE.dzl [--xml] [--password P]
//   dztool listen [ID] [--count N]
//   dztool minidump FILE.dmp
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "x86/DisAsm.h"
#include "EmbedVersion.h"
#include "ListenCommand.h"
#include "LogCommand.h"
#include "MinidumpCommand.h"
#include "OptionsCommands.h"
#include "ToolFiles.h"

using namespace dz;

namespace {
// Printed after every Fail message, to standard error, and for --help, to standard output.
const char* const Usage =
    "usage: dztool disasm [--bits 32|64] [--at ADDRESS] HEXBYTES|--file FILE\n"
    "       dztool options --dump BINARY|FILE.bin\n"
    "       dztool embed --options FILE.ini BINARY [--password P] [--description TEXT] [--version V]\n"
    "                   [--helper-folder DIR]\n"
    "       dztool log FILE.dzl [--xml] [--password P]\n"
    "       dztool listen [ID] [--count N]\n"
    "       dztool minidump FILE.dmp\n"
    "  disasm   prints one line per instruction: address, bytes, text (Intel syntax);\n"
    "           HEXBYTES e.g. \"55 8B EC\" or 558BEC, --file reads raw bytes,\n"
    "           --at the address of the first byte (hexadecimal, default 0), --bits 32 (default) or 64\n"
    "  options  prints the options a program carries, or an options file holds, as INI text\n"
    "  embed    writes the options of an INI file into the program's .dzdata section, and the\n"
    "           description and version (the flags, else the INI's [Version] section) beside them\n"
    "  log      lists the reports of a log file, oldest first, or writes its XML form\n"
    "  listen   prints the go-to-source requests a detailed dialog sends to the development\n"
    "           environment with process id ID (default 0), N of them or until interrupted\n"
    "  minidump prints what a minidump holds: its streams, the system, the failure, the threads\n"
    "           (id, rip, rsp, stack range) and the modules (base, size, build id, name)\n";

// Every usage or input error, and every failure main catches, exits with status 2.
int Fail(const std::string& message) {
  std::fprintf(stderr, "dztool: %s\n%s", message.c_str(), Usage);
  return 2;
}

// Drops whitespace and commas, strips one leading "0x", then reads two digits at a time and
// appends each byte to `bytes`. For example, "55 8B,EC" becomes "558BEC" and then 0x55 0x8B 0xEC,
// while an odd number of digits is rejected.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ',') digits += c;
  // Only a prefix at the very start is removed; in "0x55 0x8B" the second "0x" becomes a pair of
  // its own and fails.
  if (digits.rfind("0x", 0) == 0) digits.erase(0, 2);
  if (digits.empty() || digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    // A nonzero *end means the pair held a character strtol did not take as a hex digit.
    if (*end) return false;
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

int Disasm(int argc, char** argv) {
  bool mode64 = false;
  std::uintptr_t at = 0;
  std::vector<std::uint8_t> bytes;
  std::string hex;
  // Arguments start at 2, past "dztool disasm".
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given as the last argument, without a value, falls through to "unknown option".
    if (a == "--bits" && i + 1 < argc) {
      const std::string bits = argv[++i];
      if (bits != "32" && bits != "64") return Fail("--bits takes 32 or 64");
      mode64 = bits == "64";
    } else if (a == "--at" && i + 1 < argc) {
      char* end = nullptr;
      at = std::strtoull(argv[++i], &end, 16);
      if (*end) return Fail("--at takes a hexadecimal address");
    } else if (a == "--file" && i + 1 < argc) {
      const std::string file = argv[++i];
      std::string content, error;
      if (!ReadToolFile(file, content, error)) return Fail(error);
      if (content.empty()) return Fail(file + " is empty: no bytes to disassemble");
      // The file's bytes replace earlier ones. Hex words are parsed only after the loop and are
      // appended, so they follow the file's bytes.
      bytes.assign(content.begin(), content.end());
    } else if (a[0] != '-' || a.size() == 1) {
      hex += a + " ";
    } else {
      return Fail("unknown option " + a);
    }
  }
  if (!hex.empty() && !ParseHex(hex, bytes)) return Fail("not hexadecimal bytes: " + hex);
  if (bytes.empty()) return Fail("no bytes to disassemble");
  TDisAsm d;
  d.Mode64 = mode64;
  // People read absolute targets more easily than displacements.
  const auto absolute = [](std::uintptr_t, std::uintptr_t, std::uintptr_t target, std::string& text) {
    char b[32];
    std::snprintf(b, sizeof b, "$%08llX", static_cast<unsigned long long>(target));
    text = b;
  };
  d.OnJumpTarget = absolute;
  d.OnCallTarget = absolute;
  for (std::size_t pos = 0; pos < bytes.size();) {
    int size = 0;
    // Passing at + pos as the address lets relative targets resolve to absolute ones.
    const std::string text = d.Disassemble(bytes.data() + pos, bytes.size() - pos, at + pos, size);
    std::string shown;
    for (int k = 0; k < size; ++k) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", bytes[pos + static_cast<std::size_t>(k)]);
      shown += b;
    }
    // The address is 16 hex digits wide in 64-bit mode and 8 otherwise; the bytes column is padded
    // to 20 characters.
    std::printf("%0*llX  %-20s %s\n", mode64 ? 16 : 8, static_cast<unsigned long long>(at + pos), shown.c_str(), text.c_str());
    // Advancing by at least one byte keeps a size of 0 from stalling the loop.
    pos += static_cast<std::size_t>(size > 0 ? size : 1);
  }
  return 0;
}
}  // namespace

namespace {
int Dispatch(int argc, char** argv) {
  // With no command, usage goes to standard error with status 2; --help or -h sends it to standard
  // output with status 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(Usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "disasm") == 0) return Disasm(argc, argv);
  if (std::strcmp(argv[1], "options") == 0) return OptionsCommand(argc, argv);
  // embed goes through EmbedWithVersion, which also handles the description and version flags.
  if (std::strcmp(argv[1], "embed") == 0) return EmbedWithVersion(argc, argv);
  if (std::strcmp(argv[1], "log") == 0) return LogCommand(argc, argv);
  if (std::strcmp(argv[1], "listen") == 0) return ListenCommand(argc, argv);
  if (std::strcmp(argv[1], "minidump") == 0) return MinidumpCommand(argc, argv);
  return Fail(std::string("unknown command ") + argv[1]);
}

// The command line, for a message about a failure no subcommand foresaw.
std::string Shown(int argc, char** argv) {
  std::string shown = "dztool";
  for (int i = 1; i < argc; ++i) shown += std::string(" ") + argv[i];
  return shown;
}
}  // namespace

// Whatever a damaged file still makes fail (memory a length asks for, a length past a
// limit) ends as a message and exit status 2, never as an abort.
int main(int argc, char** argv) {
  // Exceptions thrown by any subcommand end up in the handlers below.
  try {
    return Dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(Shown(argc, argv) + ": not enough memory for what the file asks (damaged?)");
  } catch (const std::exception& e) {
    return Fail(Shown(argc, argv) + ": " + e.what());
  } catch (...) {
    return Fail(Shown(argc, argv) + ": an unexpected failure");
  }
}
