/*
 * Shares a module's options between processes through a named shared-memory block, keyed by
 * process id and module handle. A block is a 4-byte little-endian length followed by content whose
 * first byte says what it holds: a 1 followed by an options stream in the current version, or a
 * lone 0 for an empty block. PublishSharedOptions writes the block, ReadSharedOptionsOf checks the
 * frame and loads it, and RemoveStaleSharedOptions deletes blocks whose process no longer exists.
 * Once KeepSharedOptions has run, no block is written again.
 */
#include "capture/options/SharedOptionsBlock.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "capture/options/ModuleOptionsEx.h"
#include "capture/options/OptionsStream.h"
#include "platform/SharedMemory.h"

namespace dz {

namespace {
std::string Framed(const std::string& content) {
  std::string block;
  // The length covers the content including its marker byte: "\x01" plus a 99-byte stream gives
  // 100, written as 64 00 00 00.
  for (int i = 0; i < 4; ++i) block += static_cast<char>((content.size() >> (8 * i)) & 0xFF);
  return block + content;
}

std::atomic<TSharedOptionsWarning> warningSink{nullptr};
// Set by KeepSharedOptions; nothing here clears it.
constinit std::atomic<bool> kept{false};

void WarnAboutBlock(const std::string& message) {
  if (const TSharedOptionsWarning sink = warningSink.load()) sink(message);
  else std::fprintf(stderr, "DidaziZez: warning: %s\n", message.c_str());
}

// Writes the block; a refusal (another user's object of the same name) becomes a warning.
void WriteBlock(TModuleHandle handle, const std::string& content) {
  if (kept) return;
  std::string refusal;
  if (!WriteSharedBlock(SharedOptionsBlockName(::getpid(), handle), Framed(content), &refusal))
    WarnAboutBlock("The options are not shared: " + refusal + ".");
}

bool IsBlockName(const std::string& name) {
  if (name.size() < 16) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}
}  // namespace

std::string SharedOptionsBlockName(pid_t pid, TModuleHandle handle) {
  char name[40];
  // pid 1234 and handle 0x7F00 give "000004D200007F00"; a handle wider than 32 bits gives more
  // than 16 digits, which IsBlockName still accepts.
  std::snprintf(name, sizeof name, "%08X%08llX", static_cast<unsigned>(pid), static_cast<unsigned long long>(handle));
  return name;
}

void PublishSharedOptions(const TVaviroModuleOptions& o, TModuleHandle handle) {
  if (kept) return;  // not even read: they may be damaged
  std::ostringstream stream;
  WriteOptionsStream(o, stream);
  WriteBlock(handle, "\x01" + stream.str());
}

bool ReadSharedOptions(TVaviroModuleOptions& o, TModuleHandle handle) {
  return ReadSharedOptionsOf(o, ::getpid(), handle);
}

bool ReadSharedOptionsOf(TVaviroModuleOptions& o, pid_t pid, TModuleHandle handle) {
  std::string refusal;
  const auto block = ReadSharedBlock(SharedOptionsBlockName(pid, handle), &refusal);
  if (!refusal.empty()) WarnAboutBlock("Shared options ignored: " + refusal + ".");
  if (!block || block->size() < 5) return false;
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::size_t(static_cast<std::uint8_t>((*block)[i])) << (8 * i);
  // size counts the marker byte, so the stream is size - 1 bytes from offset 5; a marker of 0, as
  // CreateEmptySharedOptions writes, returns false.
  if (size < 1 || size > block->size() - 4 || (*block)[4] != 1) return false;
  const int saved = OptionsStreamVersion();
  // Blocks are written in the current version, so that version is forced for this read whatever a
  // container had set, and the saved value is restored afterwards.
  SetOptionsStreamVersion(CurrentOptionsStreamVersion);
  bool ok = true;
  try {
    std::istringstream in(block->substr(5, size - 1));
    o.BeginUpdate();
    // Cleared because the walk appends filters.
    o.Filters().Clear();
    ReadOptionsStream(o, in);
    o.EndUpdate();
  } catch (...) {
    o.EndUpdate();
    ok = false;
  }
  SetOptionsStreamVersion(saved);
  return ok;
}

void CreateEmptySharedOptions(TModuleHandle handle) {
  WriteBlock(handle, std::string(1, '\0'));
}

void SetSharedOptionsWarning(TSharedOptionsWarning sink) { warningSink.store(sink); }

void RemoveSharedOptions(TModuleHandle handle) { RemoveSharedBlock(SharedOptionsBlockName(::getpid(), handle)); }

void RemoveStaleSharedOptions() {
  for (const std::string& name : SharedBlockNames()) {
    if (!IsBlockName(name)) continue;
    const pid_t pid = static_cast<pid_t>(std::stoul(name.substr(0, 8), nullptr, 16));
    // A process that exists but belongs to another user fails with EPERM, not ESRCH, so its block
    // is kept.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) RemoveSharedBlock(name);
  }
}

// Any context, a signal handler's too: a plain atomic store.
void KeepSharedOptions() { kept = true; }

void InstallSharedOptionsBlock() {
  TVaviroModuleOptionsEx::SetSharedBlock(
      [](const TVaviroModuleOptionsEx& o) { PublishSharedOptions(o, o.OwnerModuleHandle()); },
      [](TVaviroModuleOptionsEx& o) { ReadSharedOptions(o, o.OwnerModuleHandle()); });
}

}  // namespace dz
