/*
 * Prints what a minidump holds. The command takes exactly one path, refuses an unusable path by
 * name, opens the file with TMinidumpFile and prints its Summary. Print writes the stream table,
 * then the system, process id and failure only when the dump has them. After that come the
 * threads, the modules, the total size of the memory ranges and the sizes of the non-empty text
 * captures. Every refusal prints the usage text and returns 2.
 */
#include "MinidumpCommand.h"

#include <string.h>

#include <cstdio>
#include <string>

#include "ToolFiles.h"
#include "minidump/MinidumpFormat.h"
#include "minidump/MinidumpReader.h"

using namespace dz;

namespace {
const char* const MinidumpUsage =
    "usage: dztool minidump FILE.dmp\n"
    "  prints the dump's streams, system, failure, threads (id, rip, rsp, stack range) and\n"
    "  modules (base, size, build id, name)\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "dztool: %s\n%s", message.c_str(), MinidumpUsage);
  return 2;
}

// The cast gives printf an exact match for %llu and %llx, whatever type std::uint64_t is on the
// platform.
unsigned long long U(std::uint64_t v) { return static_cast<unsigned long long>(v); }

std::string SignalName(std::uint32_t code) {
  if (code == MdExceptionNoSignal) return "no signal";
  // sigabbrev_np gives the name without its "SIG" prefix, or null for an unknown number; codes
  // from 65 up are not looked up. Example: code 11 gives "signal 11 (SIGSEGV)".
  const char* abbreviation = code < 65 ? sigabbrev_np(static_cast<int>(code)) : nullptr;
  return "signal " + std::to_string(code) + (abbreviation ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

void Print(const std::string& path, const TMinidumpSummary& s) {
  std::printf("%s: minidump of %llu bytes, version 0x%x\n", path.c_str(), U(s.FileSize), s.Version);
  std::printf("Streams (%zu):\n", s.Streams.size());
  for (const TMinidumpStreamInfo& stream : s.Streams) {
    const char* name = MinidumpStreamName(stream.Type);
    // A stream type without a name gives an empty string, which is printed as "(unknown)".
    std::printf("  %-16s type 0x%08x  at 0x%08x  %u bytes\n", *name ? name : "(unknown)", stream.Type, stream.Rva, stream.Size);
  }
  if (s.HasSystem) {
    const TMinidumpSystem& y = s.System;
    // The temporaries behind the c_str() pointers live until the end of this statement. The model
    // is taken from the high byte of Revision and the stepping from the low byte: 0x0A05 gives
    // model 10, stepping 5.
    std::printf("System: %s, %s %u.%u.%u, %u processors, %s family %u model %u stepping %u\n",
                y.Architecture == MdArchitectureAmd64 ? "x86-64" : ("architecture " + std::to_string(y.Architecture)).c_str(),
                y.Platform == MdPlatformLinux ? "Linux" : ("platform " + std::to_string(y.Platform)).c_str(), y.Major, y.Minor,
                y.Build, y.Processors, y.Vendor.empty() ? "unknown vendor" : y.Vendor.c_str(), y.Family, y.Revision >> 8,
                y.Revision & 0xFFu);
    if (!y.CsdVersion.empty()) std::printf("  %s\n", y.CsdVersion.c_str());
  }
  if (s.HasProcessId) std::printf("Process: %u\n", s.ProcessId);
  if (s.HasFailure) {
    const TMinidumpFailure& f = s.Failure;
    // The failure's Flags are what is shown as its "code".
    std::printf("Exception: thread %u, %s, code %u, address 0x%016llx, rip 0x%016llx\n", f.Tid, SignalName(f.Code).c_str(),
                f.Flags, U(f.Address), U(f.Registers.Rip));
  }
  std::printf("Threads (%zu):\n", s.Threads.size());
  for (const TMinidumpThread& t : s.Threads)
    std::printf("  %-8u rip 0x%016llx  rsp 0x%016llx  stack 0x%016llx-0x%016llx (%u bytes)%s\n", t.Tid, U(t.Registers.Rip),
                U(t.Registers.Rsp), U(t.StackStart), U(t.StackStart + t.StackSize), t.StackSize,
                s.HasFailure && t.Tid == s.Failure.Tid ? "  failing" : "");
  std::printf("Modules (%zu):\n", s.Modules.size());
  for (const TMinidumpModule& m : s.Modules)
    std::printf("  0x%016llx  %10u  %-40s  %s\n", U(m.Base), m.Size, m.BuildId.empty() ? "(no build id)" : m.BuildId.c_str(),
                m.Name.c_str());
  std::uint64_t bytes = 0;
  // The sizes are summed in 64 bits so that large dumps do not wrap.
  for (const TMinidumpMemory& m : s.Memory) bytes += m.Size;
  std::printf("Memory: %zu ranges, %llu bytes\n", s.Memory.size(), U(bytes));
  // Only the non-empty texts are listed, separated by commas, for example "Texts: status 1200
  // bytes, maps 5400 bytes"; with none, no Texts line is printed.
  const std::pair<const char*, std::string_view> texts[] = {{"cpuinfo", s.CpuInfo},   {"status", s.Status},
                                                           {"os-release", s.OsRelease}, {"cmdline", s.CommandLine},
                                                           {"environ", s.Environment}, {"maps", s.Maps}};
  std::string shown;
  for (const auto& [name, text] : texts)
    if (!text.empty()) shown += std::string(shown.empty() ? "" : ", ") + name + " " + std::to_string(text.size()) + " bytes";
  if (!shown.empty()) std::printf("Texts: %s\n", shown.c_str());
}
}  // namespace

int MinidumpCommand(int argc, char** argv) {
  // Exactly one argument is taken, and it must not look like an option.
  if (argc != 3 || argv[2][0] == '-') return Usage("minidump takes one file");
  const std::string path = argv[2];
  // Refused by name first: a folder, a pipe, a missing file.
  if (const std::string unusable = UnusableFile(path); !unusable.empty()) return Usage(unusable);
  TMinidumpFile file;
  std::string error;
  if (!file.Open(path, error)) return Usage(error);
  Print(path, file.Summary());
  return 0;
}
