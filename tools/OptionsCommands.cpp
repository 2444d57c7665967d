/*
 * Two commands over the crash-reporter data a program carries in its sections. OptionsCommand
 * reads either an ELF program or a bare options file and prints the options as INI text. From a
 * program it takes the options stream and its version from .dzdata, and the limits from .dzlimits.
 * EmbedCommand goes the other way: it reads the INI and builds the module data, the limits text
 * and compact debug data from the DWARF. WriteSections then replaces the program's sections with
 * objcopy. Missing debug data only draws a warning.
 */
#include "OptionsCommands.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "DebugDataBuilder.h"
#include "capture/stack/CompactDebugFormat.h"
#include "RunProgram.h"
#include "ScratchFile.h"
#include "ToolFiles.h"
#include "platform/ElfSymbols.h"
#include "capture/modules/ModuleData.h"
#include "capture/options/OptionsIni.h"
#include "capture/options/OptionsStream.h"

using namespace dz;

namespace {
const char* const OptionsUsage =
    "usage: dztool options --dump BINARY|FILE.bin\n"
    "  prints the options a program carries (or an options file holds) as INI text\n";
const char* const EmbedUsage =
    "usage: dztool embed --options FILE.ini BINARY [--password P]\n"
    "  writes the options of FILE.ini and debug data made from BINARY's DWARF line tables\n"
    "  into BINARY's .dzdata section (P enciphers the names)\n";

int Fail(const std::string& message, const char* usage) {
  std::fprintf(stderr, "dztool: %s\n%s", message.c_str(), usage);
  return 2;
}

// Days since 30 December 1899, UTC.
double NowAsDays() { return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0; }

// Replaces the program's .dzdata, .dzlimits and compact debug data sections with the
// given bytes (no debug data section when `debug` is empty).
bool WriteSections(const std::string& binary, const std::string& data, const std::string& limits,
                   const std::string& debug) {
  // Each section's bytes go into a scratch file so that objcopy can read them by path; the debug
  // file is made even when it is empty.
  const TScratchFile dataFile(binary, "dzdata", data), limitsFile(binary, "dzlimits", limits),
      debugFile(binary, "dzdebug", debug);
  // A failure here returns before the binary is touched.
  if (!dataFile.Ok() || !limitsFile.Ok() || !debugFile.Ok()) return false;
  const std::string objcopy = ObjcopyProgram(), debugSection = CompactDebugSection;
  // A program without the sections yet makes objcopy complain: nothing to say.
  RunProgram({objcopy, "--remove-section", ".dzdata", "--remove-section", ".dzlimits", "--remove-section",
              debugSection, binary},
             true);
  std::vector<std::string> command{objcopy, "--add-section", ".dzdata=" + dataFile.Path(), "--set-section-flags",
                                   ".dzdata=noload,readonly", "--add-section", ".dzlimits=" + limitsFile.Path(),
                                   "--set-section-flags", ".dzlimits=noload,readonly"};
  // With no debug data, the old debug section stays removed and no new one is added.
  if (!debug.empty())
    command.insert(command.end(), {"--add-section", debugSection + "=" + debugFile.Path(), "--set-section-flags",
                                   debugSection + "=noload,readonly"});
  command.push_back(binary);
  return RunProgram(command) == 0;
}
}  // namespace

int OptionsCommand(int argc, char** argv) {
  // Exactly "--dump FILE" is accepted.
  if (argc != 4 || std::string(argv[2]) != "--dump") return Fail("options takes --dump and a file", OptionsUsage);
  const std::string path = argv[3];
  std::string bytes, error;
  if (!ReadToolFile(path, bytes, error)) return Fail(error, OptionsUsage);
  if (bytes.empty()) return Fail(path + " is empty: it holds no options", OptionsUsage);
  // Parts the file does not hold keep the values this object starts with; for a program without
  // .dzlimits, that means the limits.
  TVaviroModuleOptions o("");
  int version = CurrentOptionsStreamVersion;
  std::string stream = bytes;
  // The ELF magic decides the path taken: anything else is read whole as an options stream of the
  // current version.
  if (bytes.rfind("\x7F" "ELF", 0) == 0) {
    std::string section;
    if (!ReadElfSection(path, ".dzdata", &section)) return Fail(path + " carries no crash-reporter data", OptionsUsage);
    const auto data = ParseModuleData(section, false);
    if (!data) return Fail(path + ": its crash-reporter data holds no readable options", OptionsUsage);
    version = data->Version;
    stream = data->Options;
    // .dzlimits is optional, but one that is present and unreadable refuses the whole dump.
    if (std::string limits; ReadElfSection(path, ".dzlimits", &limits)) {
      try {
        ReadLimitsText(o, limits);
      } catch (const std::exception& e) {
        return Fail(path + ": its .dzlimits section: " + e.what(), OptionsUsage);
      }
    }
  }
  try {
    // The version from .dzdata, or the current one for a bare file, is set before the stream is
    // read.
    SetOptionsStreamVersion(version);
    std::istringstream in(stream);
    ReadOptionsStream(o, in);
  } catch (const std::exception& e) {
    // For a bare file, any read error lands here, so the message names both kinds of input.
    return Fail(path + " is neither a program carrying crash-reporter data nor an options file (" + e.what() + ")",
                OptionsUsage);
  }
  WriteOptionsIni(o, std::cout);
  return 0;
}

int EmbedCommand(int argc, char** argv) {
  std::string ini, binary, password;
  std::optional<std::string> helpers;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // A value flag given last, or a second bare argument, falls to the final branch and is
    // refused.
    if (a == "--options" && i + 1 < argc) ini = argv[++i];
    else if (a == "--password" && i + 1 < argc) password = argv[++i];
    else if (a == "--helper-folder" && i + 1 < argc) helpers = argv[++i];
    else if (!a.empty() && a[0] != '-' && binary.empty()) binary = a;
    else return Fail("unexpected argument " + a, EmbedUsage);
  }
  if (ini.empty() || binary.empty()) return Fail("embed needs --options FILE.ini and a binary", EmbedUsage);
  std::string iniText, unusable;
  if (!ReadToolFile(ini, iniText, unusable)) return Fail(unusable, EmbedUsage);
  if (IsBlankText(iniText)) return Fail(ini + " is empty: it holds no options", EmbedUsage);
  // The binary is checked before the INI is parsed, so a bad path is refused without reading
  // options.
  if (unusable = UnusableFile(binary); !unusable.empty()) return Fail(unusable, EmbedUsage);
  std::istringstream in(iniText);
  TVaviroModuleOptions o("");
  try {
    ReadOptionsIni(o, in);
  } catch (const std::exception& e) {
    return Fail(ini + ": " + e.what(), EmbedUsage);
  }
  if (helpers) o.SetHelperFolder(*helpers);  // wins over the INI's [Limits] HelperFolder
  // A readable .text section is the test that BINARY is an ELF program the tool can handle.
  if (!ReadElfSection(binary, ".text")) return Fail(binary + " is not a 64-bit ELF program", EmbedUsage);
  TModuleData data;
  data.BuildTime = NowAsDays();
  // The first leak byte switches the leak detector on at start, before any options are read.
  data.LeakBytes[0] = static_cast<std::uint8_t>(o.LeakOptions().Raw());
  std::ostringstream stream;
  WriteOptionsStream(o, stream);
  data.Options = stream.str();
  std::string error;
  // The debug data goes uncompressed in a section of its own, which the container names.
  const std::string debug = BuildOwnDebugData(binary, password, error);
  // Without debug data, DebugData stays empty, which also drops "and the debug data" from the
  // closing message. Otherwise it holds a reference sized to the debug bytes.
  if (debug.empty()) std::fprintf(stderr, "dztool: warning: %s; no debug data embedded\n", error.c_str());
  else data.DebugData = CompactReference(static_cast<std::uint32_t>(debug.size()));
  // The limits of this platform, which the options stream does not carry, go in a section of their own.
  if (!WriteSections(binary, BuildModuleData(data, password), LimitsText(o), debug))
    return Fail("objcopy could not write the section into " + binary, EmbedUsage);
  std::printf("dztool: embedded the options of %s%s into %s\n", ini.c_str(),
              data.DebugData.empty() ? "" : " and the debug data", binary.c_str());
  return 0;
}
