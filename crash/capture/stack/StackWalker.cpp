#include "capture/stack/StackWalker.h"

#include <cstring>

namespace dz {


namespace {
std::uintptr_t Wrap(std::uintptr_t value, TCodeMode mode) {
  return mode == TCodeMode::Bits32 ? value & 0xFFFFFFFFu : value;
}

bool In(std::uint8_t b, std::initializer_list<std::uint8_t> set) {
  for (std::uint8_t x : set)
    if (b == x) return true;
  return false;
}

// The start of the call instruction that ends at `r`, or 0 when none does.
// `direct` tells whether it is E8 rel32, with its target in `target`.
std::uintptr_t CallEndingAt(const TMemoryAccess& memory, std::uintptr_t r, TCodeMode mode, bool& direct,
                            std::uintptr_t& target) {
  std::uint8_t before[8];
  std::size_t have = 8;
  if (r < 8 || !memory.Read(r - 8, before, 8)) {
    if (r < 7 || !memory.Read(r - 7, before + 1, 7)) return 0;
    before[0] = 0;
    have = 7;
  }
  static_cast<void>(have);
  const auto b = [&](int k) { return before[8 - k]; };  // the byte at r - k
  const std::uint8_t* rel = before + 4;                 // the 4 bytes before r
  direct = false;

  if (b(5) == 0xE8) {
    target = Wrap(r + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Rel32(rel))), mode);
    if (memory.Readable(target, 1)) {
      direct = true;
      return r - 5;
    }
  }
  std::uintptr_t start = 0;
  if (b(2) == 0xFF && b(1) >= 0xD0 && b(1) <= 0xD7) start = r - 2;
  else if (b(2) == 0xFF && In(b(1), {0x10, 0x11, 0x12, 0x13, 0x16, 0x17})) start = r - 2;
  else if (b(3) == 0xFF && In(b(2), {0x50, 0x51, 0x52, 0x53, 0x55, 0x56, 0x57}) && (b(5) == 0x8B || b(6) == 0x8B))
    start = r - 3;
  else if (b(6) == 0xFF && In(b(5), {0x90, 0x91, 0x92, 0x93, 0x95, 0x96, 0x97})) start = r - 6;
  else if (b(3) == 0xFF && b(2) == 0x14 && b(1) == 0x24) start = r - 3;
  else if (b(4) == 0xFF && b(3) == 0x54 && b(2) == 0x24) start = r - 4;
  else if (b(7) == 0xFF && b(6) == 0x94 && b(5) == 0x24) start = r - 7;
  else if (b(6) == 0xFF && b(5) == 0x15) {
    // Through a memory pointer: absolute in 32-bit code, RIP-relative in 64-bit code.
    const std::uintptr_t pointer = mode == TCodeMode::Bits32
                                       ? static_cast<std::uintptr_t>(static_cast<std::uint32_t>(Rel32(rel)))
                                       : r + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Rel32(rel)));
    if (memory.Readable(pointer, mode == TCodeMode::Bits32 ? 4 : 8)) start = r - 6;
  }
  // A REX prefix before FF /2 belongs to the call.
  if (start && mode == TCodeMode::Bits64 && r - start < 8 && (b(static_cast<int>(r - start) + 1) & 0xF0) == 0x40)
    --start;
  return start;
}

void AddResolved(TVaviroStackList& list, TAddressResolver& resolver, std::uintptr_t address, const TWalkRequest& request,
                 bool atFailure) {
  TStackEntry entry;
  resolver.Resolve(address, request.threadId, atFailure, request.live, entry);
  NormaliseNames(entry);
  list.Add(entry);
}

bool SameProcedure(const TStackEntry& a, const TStackEntry& b) {
  return a.UnitText == b.UnitText && a.ClassText == b.ClassText && a.RoutineText == b.RoutineText;
}

bool Named(const TStackEntry& e) {
  return e.Kind == TEntryKind::RoutineOnly || e.Kind == TEntryKind::UnitNoLine || e.Kind == TEntryKind::Line;
}
}  // namespace

void TAddressResolver::ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                                    std::vector<TStackEntry>& entries) {
  entries.assign(1, TStackEntry{});
  Resolve(address, thread, atFailure, live, entries.front());
}

std::uintptr_t CallInstructionBefore(const TMemoryAccess& memory, std::uintptr_t returnAddress, TCodeMode mode) {
  bool direct = false;
  std::uintptr_t target = 0;
  return CallEndingAt(memory, returnAddress, mode, direct, target);
}

void WalkStack(TVaviroStackList& list, const TWalkRequest& request, const TMemoryAccess& memory,
               TAddressResolver& resolver) {
  const std::size_t first = list.Count();
  if (request.failureAddress) AddResolved(list, resolver, request.failureAddress, request, true);

  const std::size_t slot = request.mode == TCodeMode::Bits32 ? 4 : 8;
  std::uintptr_t top = request.stackTop;
  if (top > request.stackStart + StackWindow) top = request.stackStart + StackWindow;

  std::uint8_t window[400];
  for (std::uintptr_t at = request.stackStart; at + slot <= top && list.Count() < TVaviroStackList::MaxEntries;) {
    // Readability is tested per window of 400 bytes, else per value.
    std::size_t size = top - at < sizeof window ? static_cast<std::size_t>(top - at) : sizeof window;
    size -= size % slot;
    if (!memory.Read(at, window, size)) {
      size = slot;
      if (!memory.Read(at, window, size)) {
        at += slot;
        continue;
      }
    }
    for (std::size_t k = 0; k < size; k += slot) {
      std::uintptr_t r = 0;
      std::memcpy(&r, window + k, slot);
      if (r == 0) continue;
      bool direct = false;
      std::uintptr_t target = 0;
      const std::uintptr_t call = CallEndingAt(memory, r, request.mode, direct, target);
      if (!call) continue;
      if (direct) {
        // The called procedure's entry point comes before the call's entry.
        const std::uintptr_t procedure = ResolveJumpStub(memory, target, request.mode);
        std::uint8_t head[5];
        if (memory.Read(procedure, head, 5) && head[0] != 0xE8) AddResolved(list, resolver, procedure, request, false);
      }
      AddResolved(list, resolver, call, request, false);
    }
    at += size;
  }
  CleanUpEntries(list, first);
}

void CleanUpEntries(TVaviroStackList& list, std::size_t first) {
  const std::size_t count = list.Count();
  if (count < first + 2) return;
  // A named entry repeated by the next named entry of its module (or the one after) is
  // hidden. The failure's own entry always stays: it is what marks its thread as the
  // exception thread (a raise address is often also a call found on the stack), so
  // the repeat after it is hidden instead.
  for (std::size_t i = count - 1; i-- > first;) {
    TStackEntry& e = list[i];
    if (!Named(e)) continue;
    int seen = 0;
    for (std::size_t j = i + 1; j < count && seen < 2; ++j) {
      TStackEntry& n = list[j];
      if (!Named(n) || n.Module != e.Module) continue;
      ++seen;
      if (n.CodeAddress == e.CodeAddress) {
        (e.AtFailure ? n : e).Kind = TEntryKind::Hidden;
        break;
      }
    }
  }
  // Values between a procedure's entry point and an earlier entry inside the same
  // procedure are stale leftovers on the stack.
  for (std::size_t i = count - 1; i > first; --i) {
    const TStackEntry& e = list[i];
    if (e.Kind != TEntryKind::Line || e.RoutineLine != 0) continue;
    for (std::size_t k = i; k-- > first;) {
      const TStackEntry& earlier = list[k];
      if (earlier.Thread != e.Thread || earlier.Live != e.Live) break;
      if (SameProcedure(earlier, e) && earlier.RoutineLine != 0) {
        for (std::size_t h = k + 1; h < i; ++h) list[h].Kind = TEntryKind::Hidden;
        break;
      }
    }
  }
}

}  // namespace dz
