#include "minidump/MinidumpWriter.h"

#include <cpuid.h>
#include <elf.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "minidump/MinidumpFormat.h"
#include "platform/ElfFile.h"
#include "platform/ProcMaps.h"
#include "platform/Text.h"

// The dump is planned first (which memory, which modules, where each part lies in the
// file), then written front to back in one pass. Both walk the same code (TPass): the
// planning walk only counts bytes, so the offsets it records are the ones the writing
// walk reaches.

namespace dz {

namespace {

constexpr std::size_t CopyBufferBytes = 64 << 10;  // memory goes through this much at a time
constexpr std::uint64_t PageBytes = 4096;
constexpr std::uint64_t RedZoneBytes = 128;  // below the stack pointer, still the thread's
// How far below its stack an overflowed stack pointer may lie: the kernel keeps 256 pages
// free under a stack that grows, and a thread's guard is a few pages of no access.
constexpr std::uint64_t StackGuardGapBytes = (256 + 16) * PageBytes;
constexpr std::uint64_t FailingStackBytes = 512 << 10;
constexpr std::uint64_t OtherStackBytes = 128 << 10;
constexpr std::uint64_t NeighbourhoodBytes = 1024;  // around the failure's address and each register
constexpr std::uint64_t AddressLimit = 1ull << 57;     // above every user-space address
constexpr std::uint64_t MaxNoteBytes = 64 << 10;       // of one note segment searched for the build id
constexpr std::uint32_t MaxBuildIdBytes = 64;
constexpr std::uint16_t MaxProgramHeaders = 1024;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
std::uint64_t PageDown(std::uint64_t address) { return address & ~(PageBytes - 1); }

// ---- /proc/PID/maps, in address order ----

std::vector<TMapping> SortedMaps(const std::string& text) {
  std::vector<TMapping> maps = ParseMaps(text);
  std::stable_sort(maps.begin(), maps.end(), [](const TMapping& a, const TMapping& b) { return a.start < b.start; });
  return maps;
}

// The readable mapping holding `address`, or null.
const TMapping* ReadableMappingOf(const std::vector<TMapping>& maps, std::uint64_t address) {
  auto it = std::upper_bound(maps.begin(), maps.end(), address, [](std::uint64_t a, const TMapping& m) { return a < m.start; });
  if (it == maps.begin()) return nullptr;
  --it;
  return address < it->end && it->Readable() ? &*it : nullptr;
}

// The readable mapping that starts above `address`, at most `within` bytes above it, when
// no mapping between them could be read; or null.
const TMapping* ReadableMappingAbove(const std::vector<TMapping>& maps, std::uint64_t address, std::uint64_t within) {
  auto it = std::upper_bound(maps.begin(), maps.end(), address, [](std::uint64_t a, const TMapping& m) { return a < m.start; });
  return it != maps.end() && it->Readable() && it->start - address <= within ? &*it : nullptr;
}

// The readable mapping before or after `m` that touches it, or null.
const TMapping* ReadableNeighbour(const std::vector<TMapping>& maps, const TMapping* m, bool after) {
  const std::size_t i = static_cast<std::size_t>(m - maps.data());
  const TMapping* n = after ? (i + 1 < maps.size() ? &maps[i + 1] : nullptr) : (i > 0 ? &maps[i - 1] : nullptr);
  if (!n || !n->Readable() || (after ? n->start != m->end : n->end != m->start)) return nullptr;
  return n;
}

// ---- the modules: ELF files mapped from their start, with their GNU build ids ----

struct TModulePlan {
  std::uint64_t Base = 0, End = 0;
  std::string Path;
  std::string BuildId;  // raw bytes; empty when none was found
};

// A module's program headers as loaded in the process, the load bias its first loaded
// segment gives, and the end of its loaded image (0 when they cannot be read).
struct TLoadedImage {
  std::uint64_t Bias = 0, End = 0;
  std::vector<Elf64_Phdr> Headers;
};

TLoadedImage LoadedImageAt(const TMemoryAccess& memory, std::uint64_t base) {
  TLoadedImage image;
  Elf64_Ehdr header;
  if (!memory.Read(base, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return image;
  const std::uint16_t count = std::min(header.e_phnum, MaxProgramHeaders);
  image.Headers.resize(count);
  if (!memory.Read(base + header.e_phoff, image.Headers.data(), count * sizeof(Elf64_Phdr))) return {};
  bool haveBias = false;
  for (const Elf64_Phdr& ph : image.Headers) {
    if (ph.p_type != PT_LOAD) continue;
    // The first loaded segment starts at the module's base: that gives the load bias.
    if (!haveBias) image.Bias = base - (PageDown(ph.p_vaddr) - PageDown(ph.p_offset));
    haveBias = true;
    image.End = std::max(image.End, AlignUp(image.Bias + ph.p_vaddr + ph.p_memsz, PageBytes));
  }
  if (!haveBias) return {};
  return image;
}

// From the module's note segments in the process's memory.
bool BuildIdFromMemory(const TMemoryAccess& memory, const TLoadedImage& image, std::string& id) {
  for (const Elf64_Phdr& ph : image.Headers) {
    if (ph.p_type != PT_NOTE) continue;
    std::string bytes(std::min(ph.p_memsz, MaxNoteBytes), '\0');
    if (!memory.Read(image.Bias + ph.p_vaddr, bytes.data(), bytes.size())) continue;
    if (const std::string_view found = GnuBuildIdNote(bytes, 1, MaxBuildIdBytes); !found.empty()) {
      id = found;
      return true;
    }
  }
  return false;
}

// From the file on disk, when its headers were not in memory.
bool BuildIdFromFile(const std::string& path, std::string& id) {
  TElfFile file;
  if (!file.Open(path)) return false;
  for (const Elf64_Phdr& ph : file.Segments()) {
    if (ph.p_type != PT_NOTE) continue;
    std::string bytes;
    if (!file.Read(ph.p_offset, std::min<std::uint64_t>(ph.p_filesz, MaxNoteBytes), bytes)) continue;
    if (const std::string_view found = GnuBuildIdNote(bytes, 1, MaxBuildIdBytes); !found.empty()) {
      id = found;
      return true;
    }
  }
  return false;
}

// Every ELF file mapped from its start: the mapping at offset 0 is its base; it reaches to
// the end of the last mapping of the same file inside its loaded image (as its program
// headers give it; without them, before the file is mapped from its start again). A part
// of the file mapped elsewhere to be read (the reporter maps its own debug data) is no
// part of the module.
std::vector<TModulePlan> PlanModules(const std::vector<TMapping>& maps, const TMemoryAccess& memory) {
  std::map<std::string_view, std::vector<std::size_t>> byPath;
  for (std::size_t i = 0; i < maps.size(); ++i)
    if (!maps[i].path.empty() && maps[i].path[0] == '/') byPath[maps[i].path].push_back(i);
  const auto startsModule = [&](std::size_t i) {
    char magic[SELFMAG];
    return maps[i].offset == 0 && maps[i].Readable() && memory.Read(maps[i].start, magic, sizeof magic) &&
           std::memcmp(magic, ELFMAG, SELFMAG) == 0;
  };
  std::vector<TModulePlan> modules;
  for (const auto& [path, indexes] : byPath) {
    TModulePlan* current = nullptr;
    TLoadedImage image;
    for (std::size_t i : indexes) {
      if (startsModule(i)) {
        image = LoadedImageAt(memory, maps[i].start);
        modules.push_back({maps[i].start, maps[i].end, maps[i].path, {}});
        current = &modules.back();
        if (!BuildIdFromMemory(memory, image, current->BuildId)) BuildIdFromFile(current->Path, current->BuildId);
      } else if (current && (image.End == 0 || maps[i].start < image.End)) {
        current->End = std::max(current->End, maps[i].end);
      }
    }
  }
  std::sort(modules.begin(), modules.end(), [](const TModulePlan& a, const TModulePlan& b) { return a.Base < b.Base; });
  return modules;
}

// ---- the memory: what is wanted, clipped to what is readable, merged ----

struct TInterval {
  std::uint64_t Start = 0, End = 0;
  bool Empty() const { return End <= Start; }
};

// A stretch of bytes of the dump's memory: read from the process, or copied before.
struct TPiece {
  std::uint64_t Start = 0, End = 0;
  const std::uint8_t* Copy = nullptr;  // null: read through the memory reader
};

// One entry of the memory list: touching pieces.
struct TRange {
  std::uint64_t Start = 0, End = 0;
  std::size_t FirstPiece = 0, PieceCount = 0;
  std::uint32_t Rva = 0;
};

TInterval Clipped(TInterval interval) {
  interval.End = std::min(interval.End, AddressLimit);
  return interval;
}

// 1 KiB around an address in a readable mapping, into the readable mappings that touch it.
TInterval Around(const std::vector<TMapping>& maps, std::uint64_t address) {
  const TMapping* m = ReadableMappingOf(maps, address);
  if (!m) return {};
  const std::uint64_t half = NeighbourhoodBytes / 2;
  std::uint64_t low = m->start, high = m->end;
  if (const TMapping* before = ReadableNeighbour(maps, m, false)) low = before->start;
  if (const TMapping* after = ReadableNeighbour(maps, m, true)) high = after->end;
  return {std::max(low, address >= half ? address - half : 0), std::min(high, address + half)};
}

// The stack a thread's dump carries: its copy, else from below its stack pointer (the red
// zone) up to the end of the mapping holding it, at most `limit` bytes. A stack pointer
// that ran past its stack (an overflow) lies below it, in no readable mapping: the stack
// is then taken from its lower end, where the innermost frames are.
TInterval StackOf(const TDumpThread& thread, const std::vector<TMapping>& maps, std::uint64_t limit) {
  if (!thread.StackCopy.Bytes.empty()) return {thread.StackCopy.From, thread.StackCopy.From + thread.StackCopy.Bytes.size()};
  const std::uint64_t sp = thread.Registers.Rsp;
  std::uint64_t start = sp >= RedZoneBytes ? sp - RedZoneBytes : 0;
  if (const TMapping* m = ReadableMappingOf(maps, sp)) {
    start = std::max(start, m->start);
    return {start, std::min(m->end, start + limit)};
  }
  if (const TMapping* m = ReadableMappingAbove(maps, sp, StackGuardGapBytes)) return {m->start, std::min(m->end, m->start + limit)};
  // No mappings to go by: as far as the reads succeed.
  if (maps.empty() && start < AddressLimit) return Clipped({start, start + limit});
  return {};
}

// Sorted, merged where they overlap or touch.
std::vector<TInterval> Merged(std::vector<TInterval> intervals) {
  std::sort(intervals.begin(), intervals.end(), [](const TInterval& a, const TInterval& b) { return a.Start < b.Start; });
  std::vector<TInterval> merged;
  for (const TInterval& i : intervals) {
    if (i.Empty()) continue;
    if (!merged.empty() && i.Start <= merged.back().End) merged.back().End = std::max(merged.back().End, i.End);
    else merged.push_back(i);
  }
  return merged;
}

// `live` (sorted, disjoint) without the parts `copies` (sorted, disjoint) cover.
std::vector<TInterval> Without(const std::vector<TInterval>& live, const std::vector<TInterval>& copies) {
  std::vector<TInterval> rest;
  std::size_t c = 0;
  for (TInterval i : live) {
    while (c < copies.size() && copies[c].End <= i.Start) ++c;
    for (std::size_t k = c; k < copies.size() && copies[k].Start < i.End; ++k) {
      if (copies[k].Start > i.Start) rest.push_back({i.Start, copies[k].Start});
      i.Start = std::max(i.Start, copies[k].End);
    }
    if (!i.Empty()) rest.push_back(i);
  }
  return rest;
}

// The readable pages of `interval`, one byte read of each: a page is readable whole or
// not at all.
void AddReadable(const TMemoryAccess& memory, TInterval interval, std::vector<TPiece>& pieces) {
  for (std::uint64_t at = interval.Start; at < interval.End;) {
    const std::uint64_t next = std::min(PageDown(at) + PageBytes, interval.End);
    std::uint8_t byte;
    if (memory.Read(at, &byte, 1)) {
      if (!pieces.empty() && !pieces.back().Copy && pieces.back().End == at) pieces.back().End = next;
      else pieces.push_back({at, next, nullptr});
    }
    at = next;
  }
}

// ---- strings ----

// Calls emit(unit) for each UTF-16 code unit of `text`; a byte that does not start a
// valid UTF-8 sequence becomes U+FFFD.
template <typename TEmit>
void ForEachUtf16(std::string_view text, const TEmit& emit) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0x80) {
      n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool ok = n > 0 && i + n <= text.size();
      cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (std::size_t k = 1; ok && k < n; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        ok = (cc & 0xC0) == 0x80;
        cp = cp << 6 | (cc & 0x3F);
      }
      ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
      if (!ok) {
        cp = 0xFFFD;
        n = 1;
      }
    }
    if (cp >= 0x10000) {
      emit(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      emit(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      emit(static_cast<std::uint16_t>(cp));
    }
    i += n;
  }
}

// ---- the file ----

// Writes front to back through a fixed buffer.
class TSink {
 public:
  TSink(int fd, std::uint8_t* buffer, std::size_t capacity) : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  bool Put(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0 && ok_) {
      if (used_ == capacity_ && !Flush()) break;
      const std::size_t n = std::min(size, capacity_ - used_);
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
      offset_ += n;
    }
    return ok_;
  }
  bool Zeros(std::uint64_t size) {
    static const std::uint8_t zeros[256] = {};
    while (size > 0 && ok_) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof zeros));
      Put(zeros, n);
      size -= n;
    }
    return ok_;
  }
  bool Flush() {
    for (std::size_t done = 0; done < used_ && ok_;) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = std::string("cannot write the minidump: ") + std::strerror(n < 0 ? errno : ENOSPC);
        ok_ = false;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    used_ = 0;
    return ok_;
  }
  std::uint64_t Offset() const { return offset_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_;
  std::uint8_t* buffer_;
  std::size_t capacity_, used_ = 0;
  std::uint64_t offset_ = 0;
  bool ok_ = true;
  std::string error_;
};

// One walk over the file's parts: the planning walk only counts, the writing walk writes.
class TPass {
 public:
  explicit TPass(TSink* sink) : sink_(sink) {}
  bool Writing() const { return sink_ != nullptr; }
  // Where the next part, aligned, starts.
  std::uint32_t Begin(std::uint64_t alignment) {
    const std::uint64_t at = AlignUp(offset_, alignment);
    if (sink_) sink_->Zeros(at - offset_);
    offset_ = at;
    return static_cast<std::uint32_t>(std::min(at, MaxFileBytes));
  }
  void Put(const void* data, std::size_t size) {
    if (sink_) sink_->Put(data, size);
    offset_ += size;
  }
  template <typename T>
  void PutValue(const T& value) {
    Put(&value, sizeof value);
  }
  void Skip(std::uint64_t size) { offset_ += size; }  // planning only: bytes written later
  std::uint64_t Offset() const { return offset_; }

 private:
  TSink* sink_;
  std::uint64_t offset_ = 0;
};

struct TText {
  TMdStream Type;
  const std::string* Text;
  TMdLocation Location;
};

struct TPlan {
  const TMinidumpContent* Content = nullptr;
  std::size_t FailingThread = 0;
  std::vector<TModulePlan> Modules;
  std::vector<TInterval> Stacks;  // per thread: the stack it should carry
  std::vector<TPiece> Pieces;
  std::vector<TRange> Ranges;
  TMdSystemInfo System;
  std::string Csd, Environment;
  std::vector<TText> Texts;
  // Where the parts lie, recorded by the planning walk.
  TMdLocation SystemInfo, MiscInfo, Exception, ThreadList, ModuleList, MemoryList;
  std::uint32_t CsdRva = 0;
  std::vector<TMdLocation> Contexts;
  std::vector<std::uint32_t> NameRvas;
  std::vector<TMdLocation> CvRecords;
};

std::uint32_t Size32(std::uint64_t size) { return static_cast<std::uint32_t>(std::min(size, MaxFileBytes)); }

void PutString(TPass& pass, std::string_view text) {
  std::uint32_t units = 0;
  ForEachUtf16(text, [&](std::uint16_t) { ++units; });
  pass.PutValue(TMdStringHeader{units * 2});
  std::uint16_t chunk[128];
  std::size_t used = 0;
  ForEachUtf16(text, [&](std::uint16_t unit) {
    chunk[used++] = unit;
    if (used == std::size(chunk)) {
      pass.Put(chunk, sizeof chunk);
      used = 0;
    }
  });
  chunk[used++] = 0;
  pass.Put(chunk, used * sizeof chunk[0]);
}

TMdContextAmd64 ContextOf(const TDumpRegisters& r) {
  TMdContextAmd64 c;
  c.ContextFlags = MdContextControl | MdContextInteger | MdContextSegments | (r.HasFloatingPoint ? MdContextFloatingPoint : 0);
  c.SegCs = r.Cs;
  c.SegDs = r.Ds;
  c.SegEs = r.Es;
  c.SegFs = r.Fs;
  c.SegGs = r.Gs;
  c.SegSs = r.Ss;
  c.EFlags = static_cast<std::uint32_t>(r.Eflags);
  c.Rax = r.Rax;
  c.Rcx = r.Rcx;
  c.Rdx = r.Rdx;
  c.Rbx = r.Rbx;
  c.Rsp = r.Rsp;
  c.Rbp = r.Rbp;
  c.Rsi = r.Rsi;
  c.Rdi = r.Rdi;
  c.R8 = r.R8;
  c.R9 = r.R9;
  c.R10 = r.R10;
  c.R11 = r.R11;
  c.R12 = r.R12;
  c.R13 = r.R13;
  c.R14 = r.R14;
  c.R15 = r.R15;
  c.Rip = r.Rip;
  if (r.HasFloatingPoint) {
    std::memcpy(c.FltSave, r.Fxsave, sizeof c.FltSave);
    std::memcpy(&c.MxCsr, r.Fxsave + MdFxsaveMxCsrOffset, sizeof c.MxCsr);
  }
  return c;
}

// The memory list entry holding the start of `stack`, as the thread's stack descriptor.
TMdMemoryDescriptor StackDescriptor(const TPlan& plan, TInterval stack, std::uint64_t sp) {
  for (const TRange& r : plan.Ranges) {
    if (r.Start >= stack.End || stack.Start >= r.End) continue;
    const std::uint64_t start = std::max(stack.Start, r.Start), end = std::min(stack.End, r.End);
    return {start, {Size32(end - start), static_cast<std::uint32_t>(r.Rva + (start - r.Start))}};
  }
  return {sp, {}};
}

// The directory's entries in the order the streams follow it.
std::vector<TMdDirectory> Directory(const TPlan& plan) {
  std::vector<TMdDirectory> entries = {
      {static_cast<std::uint32_t>(TMdStream::SystemInfo), plan.SystemInfo},
      {static_cast<std::uint32_t>(TMdStream::MiscInfo), plan.MiscInfo},
      {static_cast<std::uint32_t>(TMdStream::Exception), plan.Exception},
      {static_cast<std::uint32_t>(TMdStream::ThreadList), plan.ThreadList},
      {static_cast<std::uint32_t>(TMdStream::ModuleList), plan.ModuleList},
      {static_cast<std::uint32_t>(TMdStream::MemoryList), plan.MemoryList},
  };
  for (const TText& text : plan.Texts) entries.push_back({static_cast<std::uint32_t>(text.Type), text.Location});
  return entries;
}

// The whole file, planned (pass without a sink) or written; `copyBuffer` only when writing.
void Walk(TPass& pass, TPlan& plan, std::uint8_t* copyBuffer) {
  const TMinidumpContent& content = *plan.Content;
  const bool planning = !pass.Writing();
  const auto record = [&](TMdLocation& location, std::uint32_t rva) {
    if (planning) location = {Size32(pass.Offset() - rva), rva};
  };

  TMdHeader header;
  const std::vector<TMdDirectory> directory = Directory(plan);
  header.NumberOfStreams = static_cast<std::uint32_t>(directory.size());
  header.StreamDirectoryRva = sizeof header;
  header.TimeDateStamp = static_cast<std::uint32_t>(std::time(nullptr));
  pass.Begin(1);
  pass.PutValue(header);
  for (const TMdDirectory& entry : directory) pass.PutValue(entry);

  std::uint32_t rva = pass.Begin(8);
  TMdSystemInfo system = plan.System;
  system.CsdVersionRva = plan.CsdRva;
  pass.PutValue(system);
  record(plan.SystemInfo, rva);
  const std::uint32_t csd = pass.Begin(4);
  PutString(pass, plan.Csd);
  if (planning) plan.CsdRva = csd;

  rva = pass.Begin(8);
  TMdMiscInfo misc;
  misc.Flags1 = MdMiscProcessId;
  misc.ProcessId = static_cast<std::uint32_t>(content.Pid);
  pass.PutValue(misc);
  record(plan.MiscInfo, rva);

  rva = pass.Begin(8);
  TMdExceptionStream exception;
  exception.ThreadId = content.Exception.Tid;
  exception.Record.ExceptionCode = content.Exception.Signal;  // 0: MdExceptionNoSignal
  exception.Record.ExceptionFlags = content.Exception.Code;
  exception.Record.ExceptionAddress = content.Exception.Address;
  if (!planning) exception.ThreadContext = plan.Contexts[plan.FailingThread];
  pass.PutValue(exception);
  record(plan.Exception, rva);

  rva = pass.Begin(8);
  const std::size_t threadCount = content.Threads.size();
  pass.PutValue(static_cast<std::uint32_t>(threadCount));
  for (std::size_t i = 0; i < threadCount; ++i) {
    const TDumpThread& thread = content.Threads[i];
    TMdThread entry;
    entry.ThreadId = thread.Tid;
    if (!planning) {
      entry.Stack = StackDescriptor(plan, plan.Stacks[i], thread.Registers.Rsp);
      entry.Context = plan.Contexts[i];
    }
    pass.PutValue(entry);
  }
  record(plan.ThreadList, rva);
  if (planning) plan.Contexts.assign(threadCount, {});
  for (std::size_t i = 0; i < threadCount; ++i) {
    const std::uint32_t at = pass.Begin(16);
    pass.PutValue(ContextOf(content.Threads[i].Registers));
    record(plan.Contexts[i], at);
  }

  rva = pass.Begin(8);
  const std::size_t moduleCount = plan.Modules.size();
  pass.PutValue(static_cast<std::uint32_t>(moduleCount));
  for (std::size_t i = 0; i < moduleCount; ++i) {
    const TModulePlan& module = plan.Modules[i];
    TMdModule entry;
    entry.BaseOfImage = module.Base;
    entry.SizeOfImage = Size32(module.End - module.Base);
    if (!planning) {
      entry.ModuleNameRva = plan.NameRvas[i];
      entry.CvRecord = plan.CvRecords[i];
    }
    pass.PutValue(entry);
  }
  record(plan.ModuleList, rva);
  if (planning) {
    plan.NameRvas.assign(moduleCount, 0);
    plan.CvRecords.assign(moduleCount, {});
  }
  for (std::size_t i = 0; i < moduleCount; ++i) {
    const TModulePlan& module = plan.Modules[i];
    const std::uint32_t name = pass.Begin(4);
    PutString(pass, module.Path);
    if (planning) plan.NameRvas[i] = name;
    if (module.BuildId.empty()) continue;
    const std::uint32_t cv = pass.Begin(4);
    pass.PutValue(MdCvElfBuildId);
    pass.Put(module.BuildId.data(), module.BuildId.size());
    record(plan.CvRecords[i], cv);
  }

  rva = pass.Begin(8);
  pass.PutValue(static_cast<std::uint32_t>(plan.Ranges.size()));
  for (const TRange& range : plan.Ranges)
    pass.PutValue(TMdMemoryDescriptor{range.Start, {Size32(range.End - range.Start), range.Rva}});
  record(plan.MemoryList, rva);

  for (TText& text : plan.Texts) {
    const std::uint32_t at = pass.Begin(4);
    pass.Put(text.Text->data(), text.Text->size());
    record(text.Location, at);
  }

  // The memory, last: the planning walk only places it.
  for (TRange& range : plan.Ranges) {
    const std::uint32_t at = pass.Begin(16);
    if (planning) {
      range.Rva = at;
      pass.Skip(range.End - range.Start);
      continue;
    }
    for (std::size_t p = range.FirstPiece; p < range.FirstPiece + range.PieceCount; ++p) {
      const TPiece& piece = plan.Pieces[p];
      const std::uint64_t end = std::min(piece.End, range.End);
      if (piece.Start >= end) continue;
      if (piece.Copy) {
        pass.Put(piece.Copy, static_cast<std::size_t>(end - piece.Start));
        continue;
      }
      for (std::uint64_t address = piece.Start; address < end;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - address, CopyBufferBytes));
        if (!content.Memory->Read(address, copyBuffer, n)) {
          // Page by page; a page that stopped being readable since it was planned is zeros.
          for (std::size_t done = 0; done < n;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(PageDown(address + done) + PageBytes - (address + done), n - done));
            if (!content.Memory->Read(address + done, copyBuffer + done, part)) std::memset(copyBuffer + done, 0, part);
            done += part;
          }
        }
        pass.Put(copyBuffer, n);
        address += n;
      }
    }
  }
}

// Which memory the dump carries: every thread's stack, the neighbourhoods of the failure's
// address and of the failing thread's registers, and with Full the writable private
// mappings; the copies of stacks taken before win over the process's present bytes.
void PlanMemory(TPlan& plan, const std::vector<TMapping>& maps) {
  const TMinidumpContent& content = *plan.Content;
  std::vector<TInterval> copies;
  std::vector<TPiece> copyPieces;
  std::vector<TInterval> live;
  for (std::size_t i = 0; i < content.Threads.size(); ++i) {
    const TDumpThread& thread = content.Threads[i];
    const bool failing = i == plan.FailingThread;
    plan.Stacks.push_back(StackOf(thread, maps, failing ? FailingStackBytes : OtherStackBytes));
    if (thread.StackCopy.Bytes.empty()) {
      live.push_back(plan.Stacks.back());
      continue;
    }
    // A copy overlapping one taken before keeps only what is its own.
    TInterval own = plan.Stacks.back();
    for (const TInterval& c : copies)
      if (c.Start < own.End && own.Start < c.End) {
        if (c.Start <= own.Start) own.Start = std::min(own.End, c.End);
        else own.End = c.Start;
      }
    if (own.Empty()) continue;
    copies.push_back(own);
    copyPieces.push_back({own.Start, own.End, thread.StackCopy.Bytes.data() + (own.Start - thread.StackCopy.From)});
  }
  const TDumpRegisters& r = content.Threads[plan.FailingThread].Registers;
  for (std::uint64_t value : {r.Rip, r.Rsp, r.Rbp, r.Rax, r.Rbx, r.Rcx, r.Rdx, r.Rsi, r.Rdi, r.R8, r.R9, r.R10, r.R11,
                              r.R12, r.R13, r.R14, r.R15, content.Exception.Address})
    live.push_back(Around(maps, value));
  if (content.Kind == TMinidumpKind::Full) {
    std::uint64_t room = std::min<std::uint64_t>(content.FullSizeCap, MaxFileBytes);
    for (const TMapping& m : maps) {
      if (room == 0) break;
      if (m.permissions.compare(0, 4, "rw-p") != 0 || m.path == "[vvar]" || m.path == "[vsyscall]") continue;
      const std::uint64_t size = std::min(m.end - m.start, room);
      live.push_back(Clipped({m.start, m.start + size}));
      room -= size;
    }
  }
  std::sort(copies.begin(), copies.end(), [](const TInterval& a, const TInterval& b) { return a.Start < b.Start; });
  for (const TInterval& i : Without(Merged(live), copies)) AddReadable(*content.Memory, i, plan.Pieces);
  plan.Pieces.insert(plan.Pieces.end(), copyPieces.begin(), copyPieces.end());
  std::sort(plan.Pieces.begin(), plan.Pieces.end(), [](const TPiece& a, const TPiece& b) { return a.Start < b.Start; });
  for (std::size_t p = 0; p < plan.Pieces.size(); ++p) {
    const TPiece& piece = plan.Pieces[p];
    if (!plan.Ranges.empty() && plan.Ranges.back().End == piece.Start) {
      plan.Ranges.back().End = piece.End;
      ++plan.Ranges.back().PieceCount;
    } else {
      plan.Ranges.push_back({piece.Start, piece.End, p, 1, 0});
    }
  }
}

// Keeps the memory whose bytes still end below 4 GiB in the file (the planning walk has
// placed it); false when nothing had to go.
bool TrimMemory(TPlan& plan) {
  for (std::size_t i = 0; i < plan.Ranges.size(); ++i) {
    TRange& range = plan.Ranges[i];
    if (range.Rva + (range.End - range.Start) <= MaxFileBytes && range.Rva < MaxFileBytes - 16) continue;
    const std::uint64_t room = range.Rva < MaxFileBytes - 16 ? MaxFileBytes - range.Rva : 0;
    range.End = range.Start + room;
    plan.Ranges.resize(room > 0 ? i + 1 : i);
    return true;
  }
  return false;
}

void FillSystem(TPlan& plan) {
  TMdSystemInfo& s = plan.System;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    s.VendorId[0] = b;
    s.VendorId[1] = d;
    s.VendorId[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    s.VersionInformation = a;
    s.FeatureInformation = d;
    const unsigned baseFamily = a >> 8 & 0xF, stepping = a & 0xF;
    unsigned family = baseFamily, model = a >> 4 & 0xF;
    if (baseFamily == 0xF) family += a >> 20 & 0xFF;
    if (baseFamily == 0x6 || baseFamily == 0xF) model += (a >> 16 & 0xF) << 4;
    s.ProcessorLevel = static_cast<std::uint16_t>(family);
    s.ProcessorRevision = static_cast<std::uint16_t>(model << 8 | stepping);
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) s.AmdExtendedCpuFeatures = b;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  s.NumberOfProcessors = static_cast<std::uint8_t>(std::clamp<long>(processors, 1, 255));
  utsname u{};
  if (uname(&u) == 0) {
    plan.Csd = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    std::uint32_t* numbers[] = {&s.MajorVersion, &s.MinorVersion, &s.BuildNumber};
    const char* p = u.release;
    for (std::uint32_t* number : numbers) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(p, &end, 10);
      if (end == p) break;
      *number = static_cast<std::uint32_t>(v);
      if (*end != '.') break;
      p = end + 1;
    }
  }
}

}  // namespace

std::string EnvironmentWithoutSecrets(const std::string& environment) {
  static const char* const secretWords[] = {"pass", "secret", "token", "key", "credential", "auth", "cookie", "session"};
  std::string out;
  out.reserve(environment.size());
  for (std::size_t pos = 0; pos < environment.size();) {
    std::size_t end = environment.find('\0', pos);
    if (end == std::string::npos) end = environment.size();
    const std::string_view entry(environment.data() + pos, end - pos);
    const std::size_t equals = entry.find('=');
    bool secret = false;
    if (equals != std::string_view::npos) {
      const std::string name = AsciiLower(entry.substr(0, equals));
      for (const char* word : secretWords) secret = secret || name.find(word) != std::string::npos;
    }
    if (secret) out.append(entry.substr(0, equals + 1)).append("<removed>");
    else out.append(entry);
    if (end < environment.size()) out += '\0';
    pos = end + 1;
  }
  return out;
}

bool WriteMinidump(int fd, const TMinidumpContent& content, std::string& error) {
  error.clear();
  if (content.Kind == TMinidumpKind::None) {
    error = "the minidump kind is None: no minidump is written";
    return false;
  }
  if (!content.Memory) {
    error = "no reader of the process's memory: no minidump is written";
    return false;
  }
  TPlan plan;
  plan.Content = &content;
  const auto failing = std::find_if(content.Threads.begin(), content.Threads.end(),
                                    [&](const TDumpThread& t) { return t.Tid == content.Exception.Tid; });
  if (failing == content.Threads.end()) {
    error = "the failing thread " + std::to_string(content.Exception.Tid) + " is not among the " +
            std::to_string(content.Threads.size()) + " threads: no minidump is written";
    return false;
  }
  plan.FailingThread = static_cast<std::size_t>(failing - content.Threads.begin());

  const std::vector<TMapping> maps = SortedMaps(content.Maps);
  plan.Modules = PlanModules(maps, *content.Memory);
  PlanMemory(plan, maps);
  FillSystem(plan);
  plan.Environment = EnvironmentWithoutSecrets(content.Environment);
  const std::pair<TMdStream, const std::string*> texts[] = {
      {TMdStream::LinuxCpuInfo, &content.CpuInfo},     {TMdStream::LinuxProcStatus, &content.Status},
      {TMdStream::LinuxLsbRelease, &content.OsRelease}, {TMdStream::LinuxCmdLine, &content.CommandLine},
      {TMdStream::LinuxEnviron, &plan.Environment},     {TMdStream::LinuxMaps, &content.Maps}};
  for (const auto& [type, text] : texts)
    if (!text->empty()) plan.Texts.push_back({type, text, {}});

  // Plan until everything fits below 4 GiB (only a Full dump of a huge cap can pass it).
  for (int attempt = 0;; ++attempt) {
    TPass planning(nullptr);
    Walk(planning, plan, nullptr);
    if (planning.Offset() <= MaxFileBytes) break;
    if (attempt == 3 || !TrimMemory(plan)) {
      error = "the minidump would pass 4 GiB: no minidump is written";
      return false;
    }
  }

  const std::unique_ptr<std::uint8_t[]> buffers(new std::uint8_t[2 * CopyBufferBytes]);
  TSink sink(fd, buffers.get(), CopyBufferBytes);
  TPass writing(&sink);
  Walk(writing, plan, buffers.get() + CopyBufferBytes);
  if (sink.Flush()) return true;
  error = sink.Error();
  return false;
}

}  // namespace dz
