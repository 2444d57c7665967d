/*
 * Writes a minidump of the running process for the failure in hand. WriteLiveMinidump gathers the
 * /proc texts, the failing thread's registers and stack, and the other threads' snapshots, then
 * WriteMinidumpFile writes them owner-only into the log's folder as "<program>-<id>.dmp". After a
 * successful write, PruneMinidumps keeps only the newest MinidumpsKept dumps of that program.
 */
#include "output/LiveMinidump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "capture/engine/Warnings.h"
#include "log/LogStep.h"
#include "minidump/MinidumpWriter.h"
#include "platform/DescriptorReserve.h"
#include "platform/Folders.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// The /proc files are small; a cap keeps a strange one (a huge environment, a process
// with a million mappings) from growing the failing program.
constexpr std::size_t ProcTextCap = 4u << 20;

// Returns what could be read. The result is empty when the file will not open, and holds the part
// read so far when a read fails. It never exceeds ProcTextCap (4 << 20 = 4194304 bytes) and is
// trimmed to that size when the last chunk overshoots.
std::string ReadText(const std::string& path) {
  std::string text;
  // /proc files report a size of 0: they are read through a descriptor, up to the cap.
  // (Only the system's own files are read here: /etc/os-release is a link into /usr/lib.)
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    // A signal arriving in the middle of a read would otherwise cut the text short.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() >= ProcTextCap) {
      text.resize(ProcTextCap);
      break;
    }
  }
  ::close(file);
  return text;
}

// Keeps the trailing slash so that folder plus name rebuilds the path: "/var/log/app.log" gives
// "/var/log/", and a bare name gives empty, meaning the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

// For the four fault signals, si_addr holds the faulting address; any other signal takes the
// instruction pointer from the saved x86-64 registers.
std::uint64_t FaultAddressOf(const siginfo_t& info, const ucontext_t& context) {
  const int signal = info.si_signo;
  if (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)
    return reinterpret_cast<std::uintptr_t>(info.si_addr);
  return static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
}

// The dump goes beside the log: the log's folder, then the program path's file part, a dash, the
// failure id and ".dmp".
std::string MinidumpPathOf(const TVaviroModuleOptions& o, const std::string& programPath, const std::string& id) {
  return FolderOf(LogPathOf(o)) + FilePart(programPath) + "-" + id + ".dmp";
}

// Each text is empty when its file cannot be read; the last two are system-wide, not the process's
// own.
void ReadProcessTexts(pid_t pid, TMinidumpContent& content) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  content.Maps = ReadText(proc + "maps");
  content.Status = ReadText(proc + "status");
  content.CommandLine = ReadText(proc + "cmdline");
  content.Environment = ReadText(proc + "environ");
  content.CpuInfo = ReadText("/proc/cpuinfo");
  content.OsRelease = ReadText("/etc/os-release");
}

// An error set by WriteMinidump is kept; otherwise the errno text is used. The pruning prefix is
// the name up to its last dash, so "my-app-1A2B.dmp" prunes the "my-app" dumps, with the new file
// counted among those kept.
bool WriteMinidumpFile(const TMinidumpContent& content, const std::string& path, std::string& error) {
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size());
  error.clear();
  const bool written = ReplaceOwnerOnlyFile(folder, name, [&](int file) { return WriteMinidump(file, content, error); });
  if (!written && error.empty()) error = std::string("cannot write ") + path + ": " + std::strerror(errno);
  if (written) PruneMinidumps(folder, name.substr(0, name.rfind('-')), MinidumpsKept);
  return written;
}

namespace {
// "<program>-<hex identifier>.dmp"
bool IsDumpOf(const std::string& name, const std::string& program) {
  constexpr std::string_view extension = ".dmp";
  // At least one id character must sit between the dash and ".dmp", and only uppercase hex digits
  // count, so "app-1a2b.dmp" is never pruned.
  if (name.size() <= program.size() + 1 + extension.size() || name.compare(0, program.size(), program) != 0 ||
      name[program.size()] != '-' || !name.ends_with(extension))
    return false;
  const std::string id = name.substr(program.size() + 1, name.size() - program.size() - 1 - extension.size());
  return id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
}  // namespace

// Only regular files owned by the effective user, checked without following links, are candidates.
// They are ordered newest first by modification time, and each one past `keep` is unlinked, with
// failures ignored. With keep 3 and five dumps, the two oldest are removed.
void PruneMinidumps(const std::string& folder, const std::string& program, std::size_t keep) {
  // Working through one directory descriptor keeps fstatat and unlinkat on the folder that was
  // listed.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  struct TDump {
    std::string name;
    struct timespec time;
  };
  std::vector<TDump> dumps;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat st {};
    if (!IsDumpOf(entry->d_name, program) || ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    dumps.push_back({entry->d_name, st.st_mtim});
  }
  std::sort(dumps.begin(), dumps.end(), [](const TDump& a, const TDump& b) {
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec > b.time.tv_sec : a.time.tv_nsec > b.time.tv_nsec;
  });
  for (std::size_t i = keep; i < dumps.size(); ++i) ::unlinkat(dir, dumps[i].name.c_str(), 0);
  ::closedir(listing);  // closes `dir` too
}

void NameMinidumpInReport(TReportTexts& texts, std::string& recordText, const std::string& path) {
  InsertBlock(texts, recordText, 7, "Minidump", {{"File", path}});
}

// Returns the dump's path, or empty when minidumps are off, the failure has no id, or the write
// failed.
std::string WriteLiveMinidump(const TVaviroExceptionRecord& record) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  const TFailureContext& failure = FailureOf(record);
  if (o.MinidumpKind() == TMinidumpKind::None || failure.Id.empty()) return {};
  // A program that used up its descriptors gets its dump as it gets its log: from the
  // reserve (without it the log's name would be thought unwritable and moved elsewhere).
  const TDescriptorRelease reserve;
  const TLiveMemory memory;
  TMinidumpContent content;
  content.Pid = ::getpid();
  content.Kind = o.MinidumpKind();
  content.FullSizeCap = static_cast<std::uint64_t>(o.MinidumpFullBytes());
  content.Memory = &memory;
  ReadProcessTexts(content.Pid, content);

  // The address starts as the record's own and is replaced from the signal information only when a
  // context is there too.
  TDumpException& exception = content.Exception;
  exception.Tid = static_cast<std::uint32_t>(record.FailureThreadId);
  exception.Address = record.FailureAddress;
  if (const siginfo_t* info = record.SystemRecord) {
    exception.Signal = static_cast<std::uint32_t>(info->si_signo);
    exception.Code = static_cast<std::uint32_t>(info->si_code);
    if (record.Context) exception.Address = FaultAddressOf(*info, *record.Context);
  }
  // Without a context, the failing thread gets no entry; its stack copy begins at RaiseStackFrom.
  if (record.Context) {
    TDumpThread failing;
    failing.Tid = exception.Tid;
    failing.Registers = DumpRegistersOf(*record.Context);
    if (!failure.RaiseStack.empty()) failing.StackCopy = {failure.RaiseStackFrom, failure.RaiseStack};
    content.Threads.push_back(std::move(failing));
  }
  for (const auto& [tid, snapshot] : failure.OtherThreads) {
    // The failing thread's snapshot is skipped even when no context added that thread above.
    if (tid == exception.Tid) continue;
    TDumpThread thread;
    thread.Tid = tid;
    // The copy's floating-point pointer points into the signal frame the thread has left.
    thread.Registers = DumpRegistersOf(snapshot.context, nullptr);
    if (!snapshot.stack.empty()) thread.StackCopy = {snapshot.Sp(), snapshot.stack};
    content.Threads.push_back(std::move(thread));
  }
  const std::string path = MinidumpPathOf(o, ExecutablePath(), failure.Id);
  std::string error;
  if (!WriteMinidumpFile(content, path, error)) {
    Warn(TDidaziZezErrorCode::eeLogError, "[Minidump] " + error);
    return {};
  }
  return path;
}

}  // namespace dz
