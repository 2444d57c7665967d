#pragma once
// Reads a minidump file (MinidumpFormat.h) into a summary: its streams, the system, the
// failure, the threads with their registers and stacks, the modules with their build ids,
// the memory ranges and the Linux texts. Made for files from anywhere: every count, offset
// and size is checked against the file before it is used, so a damaged or crafted dump
// ends in a message naming what is wrong, never in a fault, and nothing is set aside for
// more entries than the file can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "minidump/MinidumpContent.h"

namespace dz {

struct TMinidumpStreamInfo {
  std::uint32_t Type = 0;
  std::uint32_t Rva = 0;
  std::uint32_t Size = 0;
};

struct TMinidumpSystem {
  std::uint16_t Architecture = 0;  // 9: AMD64
  std::uint16_t Family = 0, Revision = 0;  // Revision: model << 8 | stepping
  std::uint8_t Processors = 0;
  std::uint32_t Platform = 0;  // 0x8201: Linux
  std::uint32_t Major = 0, Minor = 0, Build = 0;
  std::string CsdVersion;  // the kernel's name, release, version and machine
  std::string Vendor;      // cpuid's vendor, e.g. "GenuineIntel"
  std::uint32_t VersionInformation = 0, FeatureInformation = 0;
};

struct TMinidumpFailure {
  std::uint32_t Tid = 0;
  std::uint32_t Code = 0;   // the signal's number; 0 for a failure with no signal
  std::uint32_t Flags = 0;  // the signal's si_code
  std::uint64_t Address = 0;
  TDumpRegisters Registers;  // of the failing thread, from the exception's context
};

struct TMinidumpThread {
  std::uint32_t Tid = 0;
  std::uint32_t ContextFlags = 0;
  TDumpRegisters Registers;
  std::uint64_t StackStart = 0;
  std::uint32_t StackSize = 0;
  std::uint32_t StackRva = 0;  // where the stack's bytes lie in the file
};

struct TMinidumpModule {
  std::uint64_t Base = 0;
  std::uint32_t Size = 0;
  std::string Name;
  std::uint32_t CvSignature = 0;  // 0 when the module has no CodeView record
  std::string BuildId;            // lower-case hex of the build id; empty when there is none
};

struct TMinidumpMemory {
  std::uint64_t Start = 0;
  std::uint32_t Size = 0;
  std::uint32_t Rva = 0;
};

struct TMinidumpSummary {
  std::uint64_t FileSize = 0;
  std::uint32_t Version = 0, TimeDateStamp = 0;
  std::uint64_t Flags = 0;
  std::vector<TMinidumpStreamInfo> Streams;  // in the directory's order
  bool HasSystem = false;
  TMinidumpSystem System;
  bool HasProcessId = false;
  std::uint32_t ProcessId = 0;
  bool HasFailure = false;
  TMinidumpFailure Failure;
  std::vector<TMinidumpThread> Threads;
  std::vector<TMinidumpModule> Modules;
  std::vector<TMinidumpMemory> Memory;  // in the file's order
  // The Linux streams' texts; they point into the dump's bytes (valid while those are).
  std::string_view CpuInfo, Status, OsRelease, CommandLine, Environment, Maps;
};

// The name of a stream type ("ThreadList", "LinuxMaps"...), or "" for one not known here.
const char* MinidumpStreamName(std::uint32_t type);

// Parses the `size` bytes at `data`; false with `error` set when they are not a sound dump.
bool ParseMinidump(const void* data, std::size_t size, TMinidumpSummary& summary, std::string& error);

// A dump file mapped read-only (files of 4 GiB or more are refused: no location can reach
// past 4 GiB) and parsed.
class TMinidumpFile {
 public:
  TMinidumpFile() = default;
  ~TMinidumpFile();
  TMinidumpFile(const TMinidumpFile&) = delete;
  TMinidumpFile& operator=(const TMinidumpFile&) = delete;

  // False with `error` set (naming the path) when the file cannot be read or is not a sound dump.
  bool Open(const std::string& path, std::string& error);
  const TMinidumpSummary& Summary() const { return summary_; }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // Bytes of the dumped process's memory at `address`, from the memory list; false when
  // the dump does not hold all of them in one range.
  bool ReadMemory(std::uint64_t address, void* destination, std::size_t size) const;

 private:
  void Close();
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  TMinidumpSummary summary_;
};

// The same over a parsed dump's bytes.
bool ReadMinidumpMemory(const TMinidumpSummary& summary, const void* data, std::uint64_t address, void* destination,
                        std::size_t size);

}  // namespace dz
