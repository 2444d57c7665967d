#include "capture/hooking/Hooking.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "x86/InstructionLength.h"
#include "x86/JumpStub.h"
#include "platform/Memory.h"

namespace dz {

namespace {
using Byte = std::uint8_t;

struct TInlineHook {
  Byte* target;
  Byte* trampoline;
  std::size_t trampolineSize;
  std::array<Byte, 16> saved;
  std::size_t savedCount;
  void* block;
  std::size_t blockSize;
};

struct TMethodHook {
  void** vtable;
  void* previous;
  int slot;
};

class THookedMethodsList {
 public:
  ~THookedMethodsList() {
    while (!items_.empty()) {
      const TMethodHook h = items_.back();
      Write(h.vtable, h.slot, h.previous);
      items_.pop_back();
    }
  }
  std::mutex lock;
  std::vector<TMethodHook> items_;

  static void Write(void** vtable, int slot, void* method) {
    void** place = vtable + slot;
    if (ModuleOfAddress(place))
      WriteCode(place, &method, sizeof method);
    else
      *place = method;
  }
};

// Never destroyed: the hooks are undone by DZHookDone, which runs after the
// program's static objects are gone.
std::vector<TInlineHook>& InlineHooks() {
  static std::vector<TInlineHook>& hooks = *new std::vector<TInlineHook>;
  return hooks;
}
// One lock for both registries, inline hooks and patched imports: libraries loaded on
// several threads at once are hooked at once. Functions that need it held end in Locked.
std::mutex& RegistryLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}
std::vector<TSaveDLLProc>& Imports() {
  static std::vector<TSaveDLLProc>& imports = *new std::vector<TSaveDLLProc>;
  return imports;
}
std::unique_ptr<THookedMethodsList>& Methods() {
  static std::unique_ptr<THookedMethodsList>& methods =
      *new std::unique_ptr<THookedMethodsList>(std::make_unique<THookedMethodsList>());
  return methods;
}

constexpr std::size_t BlockSize = 4096;
constexpr std::size_t AbsoluteJumpSize = 14;

// FF 25 00000000 <address>: jmp [rip+0], the address right after.
void PutAbsoluteJump(Byte* at, const void* to) {
  at[0] = 0xFF;
  at[1] = 0x25;
  std::memset(at + 2, 0, 4);
  const auto address = reinterpret_cast<std::uint64_t>(to);
  std::memcpy(at + 6, &address, 8);
}

// E9 rel32 into `out`, for a jump that will sit at `at` (out and at differ when the
// bytes are prepared before being written in place).
void PutRelativeJump(Byte* out, const Byte* at, const void* to) {
  out[0] = 0xE9;
  const auto rel = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(at + 5));
  std::memcpy(out + 1, &rel, 4);
}

// A jump that reaches `to` from `at`: 5 bytes when rel32 reaches, else 14.
std::size_t PutJump(Byte* at, const void* to) {
  if (WithinRel32(at + 5, to)) {
    PutRelativeJump(at, at, to);
    return 5;
  }
  PutAbsoluteJump(at, to);
  return AbsoluteJumpSize;
}

struct TCovered {
  Byte bytes[64];
  std::vector<TInstruction> instructions;  // length 0: an undecodable byte copied as is
  std::size_t size = 0;
};

// Whole instructions from the target until `needed` bytes are covered.
bool Cover(const Byte* target, std::size_t needed, TCovered& covered) {
  while (covered.size < needed) {
    Byte* at = covered.bytes + covered.size;
    std::size_t available = 15;
    while (available > 0 && !ReadMemory(target + covered.size, at, available)) --available;
    if (available == 0) return false;
    TInstruction ins;
    if (!DecodeInstruction(at, available, TCodeMode::Bits64, ins)) {
      ins = TInstruction{};
      ins.length = 1;
    }
    covered.instructions.push_back(ins);
    covered.size += static_cast<std::size_t>(ins.length);
  }
  return true;
}

template <typename T>
bool FitsIn(std::int64_t value) {
  return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

// Copies the covered instructions to `out`, fixing what is relative to their place;
// short branches leaving the covered bytes are listed in `longJumps`, to go through
// long jumps placed after the copy.
// Returns the end of the copy, or null when something cannot be moved.
Byte* Relocate(const Byte* target, const TCovered& covered, Byte* out,
               std::vector<std::pair<Byte*, const Byte*>>& longJumps) {
  const auto inside = [&](const Byte* p) { return p >= target && p < target + covered.size; };
  std::size_t offset = 0;
  for (const TInstruction& ins : covered.instructions) {
    const std::size_t len = static_cast<std::size_t>(ins.length);
    Byte* copy = out + offset;
    std::memcpy(copy, covered.bytes + offset, len);
    const Byte* oldNext = target + offset + len;
    const Byte* newNext = copy + len;
    if (ins.branch == TBranchKind::Short) {
      const Byte* destination = oldNext + static_cast<std::int8_t>(copy[ins.immOffset]);
      if (!inside(destination)) longJumps.emplace_back(copy + ins.immOffset, destination);
    } else if (ins.branch == TBranchKind::Near || ins.branch == TBranchKind::Call) {
      std::int32_t rel;
      std::memcpy(&rel, copy + ins.immOffset, 4);
      const Byte* destination = oldNext + rel;
      if (!inside(destination)) {
        const std::int64_t moved = destination - newNext;
        if (!FitsIn<std::int32_t>(moved)) return nullptr;
        rel = static_cast<std::int32_t>(moved);
        std::memcpy(copy + ins.immOffset, &rel, 4);
      }
    }
    if (ins.ripRelative) {
      std::int32_t disp;
      std::memcpy(&disp, copy + ins.dispOffset, 4);
      const std::int64_t moved = std::int64_t(disp) + (oldNext - newNext);
      if (!FitsIn<std::int32_t>(moved)) return nullptr;
      disp = static_cast<std::int32_t>(moved);
      std::memcpy(copy + ins.dispOffset, &disp, 4);
    }
    offset += len;
  }
  return out + offset;
}

TInlineHook* FindHookLocked(const void* p) {
  for (auto& h : InlineHooks())
    if (h.target == p || h.trampoline == p) return &h;
  return nullptr;
}

// Builds the relay and trampoline of a hook in `block` and patches the target.
bool Install(Byte* target, void* replacement, Byte* block, bool nearTarget, TInlineHook& hook) {
  TCovered covered;
  const std::size_t patchSize = nearTarget ? 5 : AbsoluteJumpSize;
  if (!Cover(target, patchSize, covered)) return false;

  Byte* relay = block;  // the target's jump lands here and goes on to the replacement
  PutAbsoluteJump(relay, replacement);
  Byte* trampoline = block + 16;
  std::vector<std::pair<Byte*, const Byte*>> longJumps;
  Byte* end = Relocate(target, covered, trampoline, longJumps);
  if (!end) return false;
  end += PutJump(end, target + covered.size);
  for (const auto& [displacement, destination] : longJumps) {
    const std::int64_t rel = end - (displacement + 1);
    if (!FitsIn<std::int8_t>(rel)) return false;
    *displacement = static_cast<Byte>(static_cast<std::int8_t>(rel));
    end += PutJump(end, destination);
  }
  __builtin___clear_cache(reinterpret_cast<char*>(block), reinterpret_cast<char*>(end));

  Byte patch[16];
  if (nearTarget)
    PutRelativeJump(patch, target, relay);
  else
    PutAbsoluteJump(patch, replacement);
  hook.target = target;
  hook.trampoline = trampoline;
  hook.trampolineSize = static_cast<std::size_t>(end - trampoline);
  std::memcpy(hook.saved.data(), covered.bytes, patchSize);
  hook.savedCount = patchSize;
  // One copy while the page is writable, so a thread entering the target sees
  // either the old bytes or the whole jump.
  return WriteCode(target, patch, patchSize);
}
}  // namespace

bool WriteJump(void* from, const void* to) {
  auto* at = static_cast<Byte*>(from);
  if (!WithinRel32(at + 5, to)) return false;
  Byte jump[5];
  PutRelativeJump(jump, at, to);
  return WriteCode(from, jump, sizeof jump);
}

void* FollowJumpStub(void* code) {
  for (int hops = 0; code && hops < 8; ++hops) {
    const auto next = reinterpret_cast<void*>(ResolveJumpStub(reinterpret_cast<std::uintptr_t>(code)));
    if (!next || next == code) break;
    code = next;
  }
  return code;
}

void* HookRoutine(void* target, void* replacement, const std::string& name) {
  target = FollowJumpStub(target);
  replacement = FollowJumpStub(replacement);
  if (!target) throw EProcNull(name);
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (TInlineHook* existing = FindHookLocked(target); existing && existing->target == target) return existing->trampoline;

  TInlineHook hook{};
  bool nearTarget = true;
  void* block = AllocateCode(target, BlockSize);
  if (!block) {
    nearTarget = false;
    block = AllocateCode(nullptr, BlockSize);
  }
  if (!block) throw EHookingError(name);
  if (!Install(static_cast<Byte*>(target), replacement, static_cast<Byte*>(block), nearTarget, hook)) {
    FreeCode(block, BlockSize);
    throw EHookingError(name);
  }
  hook.block = block;
  hook.blockSize = BlockSize;
  InlineHooks().push_back(hook);
  return hook.trampoline;
}

namespace {
bool UnhookRoutineLocked(void* targetOrTrampoline) {
  auto& hooks = InlineHooks();
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->target != targetOrTrampoline && it->trampoline != targetOrTrampoline) continue;
    WriteCode(it->target, it->saved.data(), it->savedCount);
    FreeCode(it->block, it->blockSize);
    hooks.erase(it);
    return true;
  }
  return false;
}
}  // namespace

bool UnhookRoutine(void* targetOrTrampoline) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return UnhookRoutineLocked(targetOrTrampoline);
}

namespace {
struct TImportSearch {
  TModuleHandle handle;
  const char* procedure;
  std::vector<void**> slots;
  bool hasRelocations = false;
};

// The GOT entries of `procedure` in one loaded object, from its JUMP_SLOT and
// GLOB_DAT relocations.
void FindSlots(dl_phdr_info* info, TImportSearch& search) {
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  if (!dynamic) return;
  const auto address = [&](ElfW(Addr) value) {
    // The dynamic linker usually relocates these entries in place; some do not.
    return value < info->dlpi_addr ? value + info->dlpi_addr : value;
  };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  std::vector<std::pair<const ElfW(Rela)*, std::size_t>> tables;
  ElfW(Addr) jmprel = 0, rela = 0;
  std::size_t jmprelSize = 0, relaSize = 0;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
      case DT_STRTAB: strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
      case DT_JMPREL: jmprel = address(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: jmprelSize = d->d_un.d_val; break;
      case DT_RELA: rela = address(d->d_un.d_ptr); break;
      case DT_RELASZ: relaSize = d->d_un.d_val; break;
      default: break;
    }
  }
  if (!symbols || !strings) return;
  if (jmprel) tables.emplace_back(reinterpret_cast<const ElfW(Rela)*>(jmprel), jmprelSize / sizeof(ElfW(Rela)));
  if (rela) tables.emplace_back(reinterpret_cast<const ElfW(Rela)*>(rela), relaSize / sizeof(ElfW(Rela)));
  search.hasRelocations = !tables.empty();
  for (const auto& [table, count] : tables) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto type = ELF64_R_TYPE(table[i].r_info);
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(table[i].r_info)];
      if (std::strcmp(strings + symbol.st_name, search.procedure) != 0) continue;
      search.slots.push_back(reinterpret_cast<void**>(info->dlpi_addr + table[i].r_offset));
    }
  }
}

// The slots of one procedure in every module of a set, in one walk of the loaded objects.
struct TImportSearches {
  const char* procedure;
  std::vector<TImportSearch> modules;  // one per wanted module, in the order asked
};

int SearchModules(dl_phdr_info* info, size_t, void* data) {
  auto* searches = static_cast<TImportSearches*>(data);
  const TModuleHandle handle = ModuleHandleOf(info);
  for (TImportSearch& search : searches->modules)
    if (search.handle == handle && search.slots.empty()) FindSlots(info, search);
  return 0;
}

void* ProcedureAddress(const std::string& library, const std::string& procedure) {
  void* lib = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return nullptr;
  void* address = dlsym(lib, procedure.c_str());
  dlclose(lib);
  return address;
}
}  // namespace

bool HookImport(const std::vector<std::string>& modules, const std::string& library, const std::string& procedure,
                void* replacement, bool tolerateMissing, bool doNotRecord, void** realAddress) {
  void* real = ProcedureAddress(library, procedure);
  if (realAddress) *realAddress = real;
  if (!real) throw EProcNull(procedure);
  bool patched = false;
  std::lock_guard<std::mutex> guard(RegistryLock());
  // The modules by name from one list, their slots from one walk, and every slot written
  // with one reading of the process's mappings: a program loads dozens of libraries.
  const std::vector<TLoadedModule> loaded = LoadedModules();
  TImportSearches searches{procedure.c_str(), {}};
  for (const std::string& name : modules)
    if (const TModuleHandle handle = ModuleHandleByName(name, loaded))
      searches.modules.push_back({handle, procedure.c_str(), {}, false});
  dl_iterate_phdr(SearchModules, &searches);
  std::vector<TCodeWrite> writes;
  std::vector<TSaveDLLProc> hooked;
  for (const TImportSearch& search : searches.modules) {
    if (search.slots.empty() && !tolerateMissing) throw EHookingError(procedure);
    for (void** slot : search.slots) {
      hooked.push_back({*slot, replacement, search.handle, library, slot});
      writes.push_back({slot, &replacement, sizeof replacement});
    }
  }
  // Only the slots written are recorded, so that undoing the hooks restores exactly those.
  const std::size_t written = WriteCodeAll(writes);
  if (!doNotRecord) Imports().insert(Imports().end(), hooked.begin(), hooked.begin() + static_cast<std::ptrdiff_t>(written));
  if (written < writes.size()) throw EHookingError(procedure);
  patched = written > 0;
  return patched;
}

void* HookMethod(void** vtable, int slot, void* method) {
  DZHookInit();
  THookedMethodsList& list = *Methods();
  std::lock_guard<std::mutex> guard(list.lock);
  if (vtable[slot] == method) {
    for (const TMethodHook& h : list.items_)
      if (h.vtable == vtable && h.slot == slot) return h.previous;
    return method;
  }
  void* previous = vtable[slot];
  THookedMethodsList::Write(vtable, slot, method);
  list.items_.push_back({vtable, previous, slot});
  return previous;
}

bool UnhookMethod(void** vtable, int slot) {
  DZHookInit();
  THookedMethodsList& list = *Methods();
  std::lock_guard<std::mutex> guard(list.lock);
  for (auto it = list.items_.begin(); it != list.items_.end(); ++it) {
    if (it->vtable != vtable || it->slot != slot) continue;
    THookedMethodsList::Write(vtable, slot, it->previous);
    list.items_.erase(it);
    return true;
  }
  return false;
}

void DZHookInit() {
  if (!Methods()) Methods() = std::make_unique<THookedMethodsList>();
}

void DZHookDone() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& imports = Imports();
  // Newest first, all with one reading of the mappings: a program hooks dozens of slots.
  std::vector<TCodeWrite> writes;
  for (auto it = imports.rbegin(); it != imports.rend(); ++it)
    if (!ModuleFileName(it->PatchedModule).empty()) writes.push_back({it->Slot, &it->PreviousTarget, sizeof(void*)});
  WriteCodeAll(writes, true);  // one that fails is passed over
  imports.clear();
  Methods().reset();  // puts every hooked method back
  while (!InlineHooks().empty()) UnhookRoutineLocked(InlineHooks().back().target);
}

std::size_t InlineHookCount() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return InlineHooks().size();
}

const std::vector<TSaveDLLProc>& SavedImports() { return Imports(); }

}  // namespace dz
