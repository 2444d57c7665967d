/*
 * Parses a minidump held in memory into a TMinidumpSummary and reads the process memory it holds.
 * TParser first checks the header and the stream directory. It then walks the streams in directory
 * order and stops at the first failure, whose message Fail stores and Done hands back. Every
 * offset is checked against the file's end before any read. Names and build ids draw on one shared
 * budget the size of the file. TMinidumpFile maps a file read-only and parses it. The summary
 * keeps only offsets into the mapping, so the mapping must outlive any use of the summary's RVAs.
 */
#include "minidump/MinidumpReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "minidump/MinidumpFormat.h"
#include "platform/Text.h"

namespace dz {

namespace {

constexpr std::uint32_t MaxNameBytes = 64 << 10;   // of one module's name (a path)
constexpr std::uint32_t MaxBuildIdBytes = 256;     // of one module's build id
// This is 256 bytes: the offset of FltSave, so it covers everything up to and including Rip.
constexpr std::size_t ContextRegistersBytes = offsetof(TMdContextAmd64, FltSave);  // through rip

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Num(std::uint64_t value) { return std::to_string(value); }

// The file's bytes; every read is checked against their end.
class TBytes {
 public:
  TBytes(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const { return size_; }
  // Written as size <= size_ - offset, not offset + size <= size_, so huge values cannot wrap.
  // Example: with size_ 100, offset 96 and size 8, 8 <= 4 fails.
  bool Within(std::uint64_t offset, std::uint64_t size) const { return offset <= size_ && size <= size_ - offset; }
  template <typename T>
  bool Get(std::uint64_t offset, T& out) const {
    if (!Within(offset, sizeof out)) return false;
    std::memcpy(&out, data_ + offset, sizeof out);
    return true;
  }
  // Unchecked: callers pass only offsets they have already tested with Within.
  const std::uint8_t* At(std::uint64_t offset) const { return data_ + offset; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
};

std::string Where(const TMdLocation& l) { return "at " + Hex(l.Rva) + " of " + Num(l.DataSize) + " bytes"; }

// Example: 0x1F600 becomes F0 9F 98 80. Callers pass at most 0x10FFFF, the largest value a
// surrogate pair yields.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Fills the caller's summary in place. On failure the summary is left partly filled; ParseMinidump
// resets it afterwards.
class TParser {
 public:
  TParser(const std::uint8_t* data, std::uint64_t size, TMinidumpSummary& summary)
      : file_(data, size), s_(summary), budget_(size) {}

  // A stream of an unknown type is kept in Streams but otherwise skipped. A text stream cannot
  // fail, because the directory check already proved its bytes lie in the file.
  bool Parse(std::string& error) {
    if (!ParseHeader() || !ParseDirectory()) return Done(error);
    for (const TMinidumpStreamInfo& stream : s_.Streams) {
      const TMdLocation at{stream.Size, stream.Rva};
      bool ok = true;
      switch (static_cast<TMdStream>(stream.Type)) {
        case TMdStream::SystemInfo: ok = ParseSystem(at); break;
        case TMdStream::MiscInfo: ok = ParseMisc(at); break;
        case TMdStream::Exception: ok = ParseException(at); break;
        case TMdStream::ThreadList: ok = ParseThreads(at); break;
        case TMdStream::ModuleList: ok = ParseModules(at); break;
        case TMdStream::MemoryList: ok = ParseMemory(at); break;
        case TMdStream::LinuxCpuInfo: s_.CpuInfo = Text(at); break;
        case TMdStream::LinuxProcStatus: s_.Status = Text(at); break;
        case TMdStream::LinuxLsbRelease: s_.OsRelease = Text(at); break;
        case TMdStream::LinuxCmdLine: s_.CommandLine = Text(at); break;
        case TMdStream::LinuxEnviron: s_.Environment = Text(at); break;
        case TMdStream::LinuxMaps: s_.Maps = Text(at); break;
        default: break;
      }
      if (!ok) return Done(error);
    }
    return true;
  }

 private:
  // Keeps the first reason. Every failing step returns false at once, so no later call overwrites
  // it.
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }
  bool Done(std::string& error) {
    error = why_;
    return false;
  }

  std::string_view Text(const TMdLocation& at) const {
    return {reinterpret_cast<const char*>(file_.At(at.Rva)), at.DataSize};
  }

  bool ParseHeader() {
    TMdHeader h;
    if (!file_.Get(0, h))
      return Fail("not a minidump: " + Num(file_.Size()) + " bytes, too short for its 32-byte header");
    if (h.Signature != MdSignature) return Fail("not a minidump: it does not start with \"MDMP\"");
    if ((h.Version & 0xFFFF) != MdVersion) return Fail("unknown minidump version " + Hex(h.Version & 0xFFFF));
    s_.Version = h.Version;
    s_.TimeDateStamp = h.TimeDateStamp;
    s_.Flags = h.Flags;
    if (!file_.Within(h.StreamDirectoryRva, std::uint64_t{h.NumberOfStreams} * sizeof(TMdDirectory)))
      return Fail("the directory of " + Num(h.NumberOfStreams) + " streams at " + Hex(h.StreamDirectoryRva) +
                  " passes the end of the file (" + Num(file_.Size()) + " bytes)");
    directoryRva_ = h.StreamDirectoryRva;
    streamCount_ = h.NumberOfStreams;
    return true;
  }

  bool ParseDirectory() {
    // The count fits in the file (checked above), so this is bounded by its size.
    s_.Streams.reserve(streamCount_);
    for (std::uint32_t i = 0; i < streamCount_; ++i) {
      TMdDirectory entry;
      file_.Get(directoryRva_ + std::uint64_t{i} * sizeof entry, entry);
      const std::string name = StreamLabel(entry.StreamType);
      if (!file_.Within(entry.Location.Rva, entry.Location.DataSize))
        return Fail("stream " + Num(i) + " (" + name + ") " + Where(entry.Location) + " passes the end of the file (" +
                    Num(file_.Size()) + " bytes)");
      // An entry with type 0 and no data is skipped, but only after its location has passed the
      // bounds check.
      if (entry.StreamType == 0 && entry.Location.DataSize == 0) continue;  // an unused entry
      // Only the named types must be unique. Unknown types may repeat, because MinidumpStreamName
      // returns "" for them.
      if (*MinidumpStreamName(entry.StreamType))
        for (const TMinidumpStreamInfo& seen : s_.Streams)
          if (seen.Type == entry.StreamType) return Fail("the " + name + " stream appears twice in the directory");
      s_.Streams.push_back({entry.StreamType, entry.Location.Rva, entry.Location.DataSize});
    }
    return true;
  }

  static std::string StreamLabel(std::uint32_t type) {
    const char* name = MinidumpStreamName(type);
    return *name ? std::string(name) : "type " + Hex(type);
  }

  // A list stream: a 32-bit count, then the entries (after 4 bytes of padding in some
  // writers' files); false when the count does not match the stream's size.
  bool ListOf(const TMdLocation& at, const char* what, std::size_t entrySize, std::uint32_t& count, std::uint64_t& first) {
    // Get only proves the count lies within the file. The DataSize test proves it lies within the
    // stream.
    if (!file_.Get(at.Rva, count) || at.DataSize < 4)
      return Fail(std::string("the ") + what + " stream is " + Num(at.DataSize) + " bytes: too short for its count");
    const std::uint64_t entries = std::uint64_t{count} * entrySize;
    // Example: a ThreadList with count 2 holds 96 bytes of entries. A DataSize of 100 puts the
    // first entry at Rva+4, and 104 puts it at Rva+8.
    if (4 + entries == at.DataSize) first = at.Rva + 4ull;
    else if (8 + entries == at.DataSize) first = at.Rva + 8ull;
    else
      return Fail(std::string("the ") + what + " stream of " + Num(at.DataSize) + " bytes does not hold the " + Num(count) +
                  " entries of " + Num(entrySize) + " bytes its count gives");
    return true;
  }

  // Accepts a context shorter than TMdContextAmd64: the bytes that are present are copied, and the
  // rest keep their zero defaults.
  bool Context(const TMdLocation& at, const std::string& whose, std::uint32_t& flags, TDumpRegisters& r) {
    if (!file_.Within(at.Rva, at.DataSize))
      return Fail(whose + "'s context " + Where(at) + " passes the end of the file (" + Num(file_.Size()) + " bytes)");
    if (at.DataSize < ContextRegistersBytes)
      return Fail(whose + "'s context is " + Num(at.DataSize) + " bytes: too short for the x86-64 registers");
    TMdContextAmd64 c;
    std::memcpy(&c, file_.At(at.Rva), std::min<std::size_t>(at.DataSize, sizeof c));
    if ((c.ContextFlags & MdContextAmd64) == 0)
      return Fail(whose + "'s context is not an x86-64 context (flags " + Hex(c.ContextFlags) + ")");
    flags = c.ContextFlags;
    r.Rax = c.Rax, r.Rbx = c.Rbx, r.Rcx = c.Rcx, r.Rdx = c.Rdx, r.Rsi = c.Rsi, r.Rdi = c.Rdi, r.Rbp = c.Rbp, r.Rsp = c.Rsp;
    r.R8 = c.R8, r.R9 = c.R9, r.R10 = c.R10, r.R11 = c.R11, r.R12 = c.R12, r.R13 = c.R13, r.R14 = c.R14, r.R15 = c.R15;
    r.Rip = c.Rip;
    r.Eflags = c.EFlags;
    r.Cs = c.SegCs, r.Ds = c.SegDs, r.Es = c.SegEs, r.Fs = c.SegFs, r.Gs = c.SegGs, r.Ss = c.SegSs;
    // The floating-point state counts only when the flag is set and the context reaches offset
    // 768, so the whole 512-byte FltSave was actually copied from the file.
    r.HasFloatingPoint = (flags & MdContextFloatingPoint) == MdContextFloatingPoint && at.DataSize >= offsetof(TMdContextAmd64, VectorRegister);
    if (r.HasFloatingPoint) std::memcpy(r.Fxsave, c.FltSave, sizeof r.Fxsave);
    return true;
  }

  // A string: its byte length, UTF-16LE units, made UTF-8.
  bool String(std::uint32_t rva, const std::string& what, std::uint32_t limit, std::string& out) {
    TMdStringHeader h;
    if (!file_.Get(rva, h)) return Fail(what + " at " + Hex(rva) + " passes the end of the file");
    // Tested before the bounds and the limit, so a damaged header gets the most specific message.
    if (h.Length % 2 != 0) return Fail(what + " at " + Hex(rva) + " has an odd length (" + Num(h.Length) + " bytes)");
    if (!file_.Within(rva + 4ull, h.Length))
      return Fail(what + " at " + Hex(rva) + " of " + Num(h.Length) + " bytes passes the end of the file");
    if (h.Length > limit) return Fail(what + " is " + Num(h.Length) + " bytes long: more than " + Num(limit));
    // Called only after the length has passed the file and limit checks, so the budget is charged
    // only for strings that could be read.
    if (!Spend(h.Length, what)) return false;
    const std::uint8_t* p = file_.At(rva + 4ull);
    const std::size_t units = h.Length / 2;
    out.clear();
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
      std::uint32_t u = p[2 * i] | p[2 * i + 1] << 8;
      // A high surrogate followed by a low one makes one code point. Example: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate left unpaired becomes U+FFFD.
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        const std::uint32_t low = p[2 * i + 2] | p[2 * i + 3] << 8;
        if (low >= 0xDC00 && low < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return true;
  }

  // Names and build ids may point at the same bytes: all of them together may take no more
  // than the file holds, so that a small file cannot ask for much memory.
  bool Spend(std::uint64_t bytes, const std::string& what) {
    // The budget starts at the file's size. Strings or build ids that repeatedly point at the same
    // bytes therefore cannot together make the parser allocate more than the file holds.
    if (bytes > budget_) return Fail(what + ": the names and build ids add up to more than the file holds (damaged?)");
    budget_ -= bytes;
    return true;
  }

  bool ParseSystem(const TMdLocation& at) {
    TMdSystemInfo info;
    if (at.DataSize < sizeof info) return Fail("the SystemInfo stream is " + Num(at.DataSize) + " bytes: less than " + Num(sizeof info));
    // Its result can be ignored: the size test above, plus the directory's bounds check, guarantee
    // the read fits.
    file_.Get(at.Rva, info);
    TMinidumpSystem& s = s_.System;
    s.Architecture = info.ProcessorArchitecture;
    s.Family = info.ProcessorLevel;
    s.Revision = info.ProcessorRevision;
    s.Processors = info.NumberOfProcessors;
    s.Platform = info.PlatformId;
    s.Major = info.MajorVersion;
    s.Minor = info.MinorVersion;
    s.Build = info.BuildNumber;
    s.VersionInformation = info.VersionInformation;
    s.FeatureInformation = info.FeatureInformation;
    char vendor[12];
    std::memcpy(vendor, info.VendorId, sizeof vendor);
    // Only printable ASCII bytes of the 12 vendor bytes are kept. Zero padding or damaged bytes
    // simply drop out.
    for (char c : vendor)
      if (c >= 0x20 && c < 0x7F) s.Vendor += c;
    // An RVA of 0 means the writer left out the version text, so it is not read.
    if (info.CsdVersionRva != 0 && !String(info.CsdVersionRva, "the system's version text", MaxNameBytes, s.CsdVersion))
      return false;
    s_.HasSystem = true;
    return true;
  }

  bool ParseMisc(const TMdLocation& at) {
    TMdMiscInfo misc;
    // The first 12 bytes hold SizeOfInfo, Flags1 and ProcessId. Any shorter tail of the structure
    // keeps its default values.
    if (at.DataSize < 12) return Fail("the MiscInfo stream is " + Num(at.DataSize) + " bytes: too short for a process id");
    std::memcpy(&misc, file_.At(at.Rva), std::min<std::size_t>(at.DataSize, sizeof misc));
    s_.HasProcessId = (misc.Flags1 & MdMiscProcessId) != 0;
    s_.ProcessId = misc.ProcessId;
    return true;
  }

  bool ParseException(const TMdLocation& at) {
    TMdExceptionStream e;
    if (at.DataSize < sizeof e) return Fail("the Exception stream is " + Num(at.DataSize) + " bytes: less than " + Num(sizeof e));
    file_.Get(at.Rva, e);
    TMinidumpFailure& f = s_.Failure;
    f.Tid = e.ThreadId;
    f.Code = e.Record.ExceptionCode;
    f.Flags = e.Record.ExceptionFlags;
    f.Address = e.Record.ExceptionAddress;
    std::uint32_t flags = 0;
    // The context flags are read and then discarded, because TMinidumpFailure keeps only the
    // registers.
    if (!Context(e.ThreadContext, "the failing thread " + Num(e.ThreadId), flags, f.Registers)) return false;
    s_.HasFailure = true;
    return true;
  }

  bool ParseThreads(const TMdLocation& at) {
    std::uint32_t count = 0;
    std::uint64_t first = 0;
    if (!ListOf(at, "ThreadList", sizeof(TMdThread), count, first)) return false;
    s_.Threads.reserve(count);  // the entries are in the file: bounded by its size
    for (std::uint32_t i = 0; i < count; ++i) {
      TMdThread t;
      // Cannot read past the end: ListOf matched the count to DataSize, and the directory proved
      // DataSize lies in the file.
      file_.Get(first + std::uint64_t{i} * sizeof t, t);
      TMinidumpThread thread;
      thread.Tid = t.ThreadId;
      const std::string whose = "thread " + Num(i) + " (" + Num(t.ThreadId) + ")";
      // The stack bytes are not copied. Only their RVA is kept, so they are later read from the
      // file itself.
      if (!file_.Within(t.Stack.Memory.Rva, t.Stack.Memory.DataSize))
        return Fail(whose + "'s stack " + Where(t.Stack.Memory) + " passes the end of the file (" + Num(file_.Size()) + " bytes)");
      thread.StackStart = t.Stack.StartOfMemoryRange;
      thread.StackSize = t.Stack.Memory.DataSize;
      thread.StackRva = t.Stack.Memory.Rva;
      if (!Context(t.Context, whose, thread.ContextFlags, thread.Registers)) return false;
      s_.Threads.push_back(thread);
    }
    return true;
  }

  bool ParseModules(const TMdLocation& at) {
    std::uint32_t count = 0;
    std::uint64_t first = 0;
    if (!ListOf(at, "ModuleList", sizeof(TMdModule), count, first)) return false;
    s_.Modules.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      TMdModule m;
      file_.Get(first + std::uint64_t{i} * sizeof m, m);
      TMinidumpModule module;
      module.Base = m.BaseOfImage;
      module.Size = m.SizeOfImage;
      const std::string whose = "module " + Num(i);
      if (!String(m.ModuleNameRva, whose + "'s name", MaxNameBytes, module.Name)) return false;
      if (m.CvRecord.DataSize != 0) {
        if (!file_.Within(m.CvRecord.Rva, m.CvRecord.DataSize))
          return Fail(whose + "'s CodeView record " + Where(m.CvRecord) + " passes the end of the file (" +
                      Num(file_.Size()) + " bytes)");
        if (m.CvRecord.DataSize < 4) return Fail(whose + "'s CodeView record is " + Num(m.CvRecord.DataSize) + " bytes: too short");
        // The signature is always recorded. A build id is taken only for the ELF signature; any
        // other record leaves BuildId empty.
        file_.Get(m.CvRecord.Rva, module.CvSignature);
        if (module.CvSignature == MdCvElfBuildId) {
          // Cannot go below zero, because the record was checked above to be at least 4 bytes.
          const std::uint32_t idBytes = m.CvRecord.DataSize - 4;
          if (idBytes > MaxBuildIdBytes) return Fail(whose + "'s build id is " + Num(idBytes) + " bytes long: more than " + Num(MaxBuildIdBytes));
          if (!Spend(idBytes, whose + "'s build id")) return false;
          module.BuildId = HexBytes({reinterpret_cast<const char*>(file_.At(m.CvRecord.Rva + 4ull)), idBytes});
        }
      }
      s_.Modules.push_back(std::move(module));
    }
    return true;
  }

  bool ParseMemory(const TMdLocation& at) {
    std::uint32_t count = 0;
    std::uint64_t first = 0;
    if (!ListOf(at, "MemoryList", sizeof(TMdMemoryDescriptor), count, first)) return false;
    s_.Memory.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      TMdMemoryDescriptor d;
      file_.Get(first + std::uint64_t{i} * sizeof d, d);
      if (!file_.Within(d.Memory.Rva, d.Memory.DataSize))
        return Fail("memory range " + Num(i) + " (" + Hex(d.StartOfMemoryRange) + ") " + Where(d.Memory) +
                    " passes the end of the file (" + Num(file_.Size()) + " bytes)");
      // Each range is kept as start, size and RVA. ReadMinidumpMemory searches these in this
      // order.
      s_.Memory.push_back({d.StartOfMemoryRange, d.Memory.DataSize, d.Memory.Rva});
    }
    return true;
  }

  TBytes file_;
  TMinidumpSummary& s_;
  std::uint64_t budget_;
  std::uint32_t directoryRva_ = 0, streamCount_ = 0;
  std::string why_;
};

}  // namespace

// Returns "" for any type the parser does not know. Callers test the first character to tell named
// types from unknown ones.
const char* MinidumpStreamName(std::uint32_t type) {
  switch (static_cast<TMdStream>(type)) {
    case TMdStream::ThreadList: return "ThreadList";
    case TMdStream::ModuleList: return "ModuleList";
    case TMdStream::MemoryList: return "MemoryList";
    case TMdStream::Exception: return "Exception";
    case TMdStream::SystemInfo: return "SystemInfo";
    case TMdStream::MiscInfo: return "MiscInfo";
    case TMdStream::LinuxCpuInfo: return "LinuxCpuInfo";
    case TMdStream::LinuxProcStatus: return "LinuxProcStatus";
    case TMdStream::LinuxLsbRelease: return "LinuxLsbRelease";
    case TMdStream::LinuxCmdLine: return "LinuxCmdLine";
    case TMdStream::LinuxEnviron: return "LinuxEnviron";
    case TMdStream::LinuxMaps: return "LinuxMaps";
    default: return "";
  }
}

bool ParseMinidump(const void* data, std::size_t size, TMinidumpSummary& summary, std::string& error) {
  // The summary is reset both before and after a failed parse, so a caller never sees a mix of two
  // dumps or a partial parse.
  summary = TMinidumpSummary();
  summary.FileSize = size;
  error.clear();
  // Checked here as well as in Open, so bytes handed in straight from memory face the same 32-bit
  // location limit.
  if (size > MaxFileBytes) {
    error = "the minidump is " + Num(size) + " bytes: a minidump is below 4 GiB";
    return false;
  }
  TParser parser(static_cast<const std::uint8_t*>(data), size, summary);
  if (parser.Parse(error)) return true;
  summary = TMinidumpSummary();
  return false;
}

bool ReadMinidumpMemory(const TMinidumpSummary& summary, const void* data, std::uint64_t address, void* destination,
                        std::size_t size) {
  for (const TMinidumpMemory& m : summary.Memory) {
    // The first range that wholly contains [address, address+size) wins. Example: a range starting
    // at 0x1000 of 0x100 bytes serves address 0x10F0 with size 0x10, but not with size 0x11. The
    // subtractions are ordered so nothing can wrap.
    if (address < m.Start || address - m.Start > m.Size || size > m.Size - (address - m.Start)) continue;
    std::memcpy(destination, static_cast<const std::uint8_t*>(data) + m.Rva + (address - m.Start), size);
    return true;
  }
  return false;
}

TMinidumpFile::~TMinidumpFile() { Close(); }

void TMinidumpFile::Close() {
  // The size test matters because Open never maps an empty file, so size_ 0 means nothing is
  // mapped.
  if (data_ && size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  summary_ = TMinidumpSummary();
}

bool TMinidumpFile::Open(const std::string& path, std::string& error) {
  Close();
  // O_NONBLOCK keeps the open from waiting on a FIFO or a device; the S_ISREG test below then
  // rejects such files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // When fstat itself fails, info is still zero-filled, so S_ISDIR is false and the message says
    // the file is not regular.
    error = S_ISDIR(info.st_mode) ? path + " is a folder, not a file" : path + " is not a regular file";
    ::close(fd);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0 || size > MaxFileBytes) {
    error = path + (size == 0 ? " is empty: not a minidump" : " is " + Num(size) + " bytes: a minidump is below 4 GiB");
    ::close(fd);
    return false;
  }
  void* mapping = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close, which may change errno.
  const int mapError = errno;
  ::close(fd);
  if (mapping == MAP_FAILED) {
    error = "cannot read " + path + ": " + std::strerror(mapError);
    return false;
  }
  data_ = static_cast<const std::uint8_t*>(mapping);
  size_ = static_cast<std::size_t>(size);
  // After a parse failure, the error is prefixed with the path and the mapping is released, so a
  // failed Open leaves the object closed.
  if (ParseMinidump(data_, size_, summary_, error)) return true;
  error = path + ": " + error;
  Close();
  return false;
}

bool TMinidumpFile::ReadMemory(std::uint64_t address, void* destination, std::size_t size) const {
  // Returns false whenever no file is open, because Close sets data_ to null.
  return data_ && ReadMinidumpMemory(summary_, data_, address, destination, size);
}

}  // namespace dz
