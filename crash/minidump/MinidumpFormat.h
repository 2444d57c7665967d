#pragma once
// The minidump file as it lies on disk, in the flavour debuggers read for Linux x86-64
// processes: a header, a directory of streams, and the streams, each found by its
// location (RVA: the offset from the start of the file, 32 bits, so a dump stays below
// 4 GiB). Every structure is little-endian and written as its bytes; the sizes and
// offsets below are checked at compile time because readers take them as fixed.
#include <cstddef>
#include <cstdint>

namespace dz {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the dump's structures are written as their bytes");

// "MDMP" read as a little-endian 32-bit number; the low 16 bits of the version are fixed,
// the high 16 bits are the writer's own (0 here).
constexpr std::uint32_t MdSignature = 0x504D444D;
constexpr std::uint32_t MdVersion = 0xA793;

// Where something lies in the file.
struct TMdLocation {
  std::uint32_t DataSize = 0;
  std::uint32_t Rva = 0;
};
static_assert(sizeof(TMdLocation) == 8);

// The largest dump: every location is 32 bits.
constexpr std::uint64_t MaxFileBytes = 0xFFFFFFFFull;

struct TMdHeader {
  std::uint32_t Signature = MdSignature;
  std::uint32_t Version = MdVersion;
  std::uint32_t NumberOfStreams = 0;
  std::uint32_t StreamDirectoryRva = 0;
  std::uint32_t Checksum = 0;
  std::uint32_t TimeDateStamp = 0;  // seconds since 1970
  std::uint64_t Flags = 0;
};
static_assert(sizeof(TMdHeader) == 32);

// One entry of the directory: a stream's type and where it lies.
struct TMdDirectory {
  std::uint32_t StreamType = 0;
  TMdLocation Location;
};
static_assert(sizeof(TMdDirectory) == 12);

// The stream types written and read here. The Linux ones carry the raw text of a /proc
// file (LinuxLsbRelease holds /etc/os-release, the file systems have today).
enum class TMdStream : std::uint32_t {
  Unused = 0,
  ThreadList = 3,
  ModuleList = 4,
  MemoryList = 5,
  Exception = 6,
  SystemInfo = 7,
  MiscInfo = 15,
  LinuxCpuInfo = 0x47670003,
  LinuxProcStatus = 0x47670004,
  LinuxLsbRelease = 0x47670005,
  LinuxCmdLine = 0x47670006,
  LinuxEnviron = 0x47670007,
  LinuxMaps = 0x47670009,
};

// A range of the process's memory and where its bytes lie in the file. The lists of
// threads, modules and memory ranges are a 32-bit count followed by the entries, with no
// padding between them.
struct TMdMemoryDescriptor {
  std::uint64_t StartOfMemoryRange = 0;
  TMdLocation Memory;
};
static_assert(sizeof(TMdMemoryDescriptor) == 16);

struct TMdThread {
  std::uint32_t ThreadId = 0;
  std::uint32_t SuspendCount = 0;
  std::uint32_t PriorityClass = 0;
  std::uint32_t Priority = 0;
  std::uint64_t Teb = 0;
  TMdMemoryDescriptor Stack;  // the thread's stack bytes (the same bytes the memory list holds)
  TMdLocation Context;        // its TMdContextAmd64
};
static_assert(sizeof(TMdThread) == 48);
static_assert(offsetof(TMdThread, Stack) == 24 && offsetof(TMdThread, Context) == 40);

// The version resource of a Windows module; all zero for an ELF module.
struct TMdFixedFileInfo {
  std::uint32_t Fields[13] = {};
};
static_assert(sizeof(TMdFixedFileInfo) == 52);

// Packed: the 64-bit fields of the second and later entries of a list are not aligned.
#pragma pack(push, 1)
struct TMdModule {
  std::uint64_t BaseOfImage = 0;
  std::uint32_t SizeOfImage = 0;
  std::uint32_t CheckSum = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint32_t ModuleNameRva = 0;  // a TMdString
  TMdFixedFileInfo VersionInfo;
  TMdLocation CvRecord;  // the CodeView record: for ELF, 'BpEL' and the build id
  TMdLocation MiscRecord;
  std::uint64_t Reserved0 = 0;
  std::uint64_t Reserved1 = 0;
};
#pragma pack(pop)
static_assert(sizeof(TMdModule) == 108);
static_assert(offsetof(TMdModule, ModuleNameRva) == 20 && offsetof(TMdModule, CvRecord) == 76 &&
              offsetof(TMdModule, MiscRecord) == 84);

// A string: its length in bytes (without the terminator), then UTF-16LE code units and
// a 16-bit NUL. Module names and the system's CSD version are strings.
struct TMdStringHeader {
  std::uint32_t Length = 0;
};
static_assert(sizeof(TMdStringHeader) == 4);

// The CodeView record of an ELF module: this signature ("LEpB" in the file) followed by
// the bytes of its GNU build id. Debuggers show those bytes as the module's UUID and match
// them against the build id of the file they load.
constexpr std::uint32_t MdCvElfBuildId = 0x4270454C;

// The system: processor, operating system, version numbers.
constexpr std::uint16_t MdArchitectureAmd64 = 9;
constexpr std::uint32_t MdPlatformLinux = 0x8201;

struct TMdSystemInfo {
  std::uint16_t ProcessorArchitecture = MdArchitectureAmd64;
  std::uint16_t ProcessorLevel = 0;     // the processor's family
  std::uint16_t ProcessorRevision = 0;  // model << 8 | stepping
  std::uint8_t NumberOfProcessors = 0;
  std::uint8_t ProductType = 0;
  std::uint32_t MajorVersion = 0;  // the kernel release's numbers: 6.1.0 -> 6, 1, 0
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;
  std::uint32_t PlatformId = MdPlatformLinux;
  std::uint32_t CsdVersionRva = 0;  // a TMdString: the kernel's name, release, version, machine
  std::uint16_t SuiteMask = 0;
  std::uint16_t Reserved2 = 0;
  // cpuid: leaf 0's vendor (ebx, edx, ecx), leaf 1's eax and edx, leaf 0x80000001's ebx.
  std::uint32_t VendorId[3] = {};
  std::uint32_t VersionInformation = 0;
  std::uint32_t FeatureInformation = 0;
  std::uint32_t AmdExtendedCpuFeatures = 0;
};
static_assert(sizeof(TMdSystemInfo) == 56);
static_assert(offsetof(TMdSystemInfo, PlatformId) == 20 && offsetof(TMdSystemInfo, VendorId) == 32);

// The process: only its id here.
constexpr std::uint32_t MdMiscProcessId = 1;  // Flags1: ProcessId is set
struct TMdMiscInfo {
  std::uint32_t SizeOfInfo = 24;
  std::uint32_t Flags1 = 0;
  std::uint32_t ProcessId = 0;
  std::uint32_t ProcessCreateTime = 0;
  std::uint32_t ProcessUserTime = 0;
  std::uint32_t ProcessKernelTime = 0;
};
static_assert(sizeof(TMdMiscInfo) == 24);

// The failure. On Linux, debuggers read ExceptionCode as the signal's number and show the
// failing thread stopped by that signal; ExceptionFlags carries the signal's si_code and
// ExceptionAddress its si_addr (else the failure's address).
//
// A failure with no signal (a C++ exception the program raised) is written with code 0,
// MdExceptionNoSignal: lldb then still selects the failing thread (its registers are the
// exception stream's context) and shows it with no stop reason, which is what happened:
// nothing stopped it. Any signal number would make lldb claim that signal stopped the
// thread, and 0xFFFFFFFF (the "dump requested" code of other writers) makes lldb skip
// the exception stream altogether, so that it would not even select the failing thread.
constexpr std::uint32_t MdExceptionNoSignal = 0;
struct TMdExceptionRecord {
  std::uint32_t ExceptionCode = 0;
  std::uint32_t ExceptionFlags = 0;
  std::uint64_t ExceptionRecord = 0;
  std::uint64_t ExceptionAddress = 0;
  std::uint32_t NumberParameters = 0;
  std::uint32_t UnusedAlignment = 0;
  std::uint64_t ExceptionInformation[15] = {};
};
static_assert(sizeof(TMdExceptionRecord) == 152);

struct TMdExceptionStream {
  std::uint32_t ThreadId = 0;
  std::uint32_t UnusedAlignment = 0;
  TMdExceptionRecord Record;
  TMdLocation ThreadContext;  // the failing thread's TMdContextAmd64
};
static_assert(sizeof(TMdExceptionStream) == 168);
static_assert(offsetof(TMdExceptionStream, ThreadContext) == 160);

// The registers of one x86-64 thread (the AMD64 CONTEXT). ContextFlags tells which groups
// hold values: the processor's bit with CONTROL (rip, rsp, cs, ss, eflags), INTEGER (the
// other general registers), SEGMENTS (ds, es, fs, gs) and FLOATING_POINT (the FXSAVE area).
constexpr std::uint32_t MdContextAmd64 = 0x00100000;
constexpr std::uint32_t MdContextControl = MdContextAmd64 | 0x1;
constexpr std::uint32_t MdContextInteger = MdContextAmd64 | 0x2;
constexpr std::uint32_t MdContextSegments = MdContextAmd64 | 0x4;
constexpr std::uint32_t MdContextFloatingPoint = MdContextAmd64 | 0x8;

struct TMdContextAmd64 {
  std::uint64_t P1Home = 0, P2Home = 0, P3Home = 0, P4Home = 0, P5Home = 0, P6Home = 0;
  std::uint32_t ContextFlags = 0;
  std::uint32_t MxCsr = 0;
  std::uint16_t SegCs = 0, SegDs = 0, SegEs = 0, SegFs = 0, SegGs = 0, SegSs = 0;
  std::uint32_t EFlags = 0;
  std::uint64_t Dr0 = 0, Dr1 = 0, Dr2 = 0, Dr3 = 0, Dr6 = 0, Dr7 = 0;
  std::uint64_t Rax = 0, Rcx = 0, Rdx = 0, Rbx = 0, Rsp = 0, Rbp = 0, Rsi = 0, Rdi = 0;
  std::uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
  std::uint64_t Rip = 0;
  std::uint8_t FltSave[512] = {};  // the FXSAVE area: x87, MXCSR, XMM0-15
  std::uint8_t VectorRegister[26 * 16] = {};
  std::uint64_t VectorControl = 0;
  std::uint64_t DebugControl = 0, LastBranchToRip = 0, LastBranchFromRip = 0;
  std::uint64_t LastExceptionToRip = 0, LastExceptionFromRip = 0;
};
static_assert(sizeof(TMdContextAmd64) == 1232);
static_assert(offsetof(TMdContextAmd64, ContextFlags) == 48 && offsetof(TMdContextAmd64, SegCs) == 56 &&
              offsetof(TMdContextAmd64, EFlags) == 68 && offsetof(TMdContextAmd64, Rax) == 120 &&
              offsetof(TMdContextAmd64, Rsp) == 152 && offsetof(TMdContextAmd64, R15) == 240 &&
              offsetof(TMdContextAmd64, Rip) == 248 && offsetof(TMdContextAmd64, FltSave) == 256 &&
              offsetof(TMdContextAmd64, VectorRegister) == 768 && offsetof(TMdContextAmd64, VectorControl) == 1184);
// The MXCSR inside the FXSAVE area (also copied to the context's MxCsr).
constexpr std::size_t MdFxsaveMxCsrOffset = 24;

}  // namespace dz
