#pragma once
// Call-stack entries and the list that owns them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dz {

struct TVaviroModuleInfo;

enum class TEntryKind : std::uint8_t {
  Hidden = 0,        // removed by the clean-up passes, or without module
  ModuleOnly = 1,
  RoutineOnly = 2,   // procedure name only
  UnitNoLine = 3,    // unit known but no line
  Line = 4,          // line known
};

struct TStackEntry {
  TEntryKind Kind = TEntryKind::Hidden;
  const TVaviroModuleInfo* Module = nullptr;
  std::uint32_t Thread = 0;
  bool Live = false;
  bool AtFailure = false;
  std::uintptr_t CodeAddress = 0;
  std::string UnitText;      // at most 255 characters each
  std::string ClassText;
  std::string RoutineText;   // a leading "@" is shown as "_"
  std::uint32_t SourceLine = 0;
  std::uint32_t RoutineLine = 0;
  std::string ThreadClass;
  // An entry of a memory leak's allocation stack: which leak (a new block starts at each),
  // its type, total size and count of blocks.
  bool Leak = false;
  std::uint32_t LeakIndex = 0;
  std::string LeakType;
  std::int64_t LeakSize = 0;
  std::uint32_t LeakCount = 0;
};

class TVaviroStackList {
 public:
  static constexpr std::size_t MaxEntries = 1025;

  // Adds a copy of `entry` while the list holds at most 1024 entries; null when full.
  TStackEntry* Add(const TStackEntry& entry);
  void Delete(std::size_t index);
  void Clear() { items_.clear(); }
  std::size_t Count() const { return items_.size(); }
  TStackEntry& operator[](std::size_t index) { return *items_.at(index); }
  const TStackEntry& operator[](std::size_t index) const { return *items_.at(index); }

 private:
  std::vector<std::unique_ptr<TStackEntry>> items_;
};

// Keeps names within the 255 characters of a short string, and shows a leading
// "@" of a procedure as "_".
void NormaliseNames(TStackEntry& entry);

// What a debug-information reader answers for an address.
struct TDZLocationInfo {
  std::uintptr_t CodeAddress = 0;
  std::string UnitFile;
  std::string RoutineName;  // unit, class and procedure (or unit and procedure) joined by dots
  std::uint32_t RoutineLine = 0;
  std::uint32_t SourceLine = 0;
  std::string SourceFile;
  const void* Reader = nullptr;
};

// A reader of a module's external debug information (map, TD32, JEDI, DWARF). It is
// made for one module (its handle), opened once, and kept with the module when valid.
class TDZDebugInfoSource {
 public:
  explicit TDZDebugInfoSource(std::uintptr_t module) : module_(module) {}
  virtual ~TDZDebugInfoSource() = default;
  TDZDebugInfoSource(const TDZDebugInfoSource&) = delete;
  TDZDebugInfoSource& operator=(const TDZDebugInfoSource&) = delete;

  // Prepares the reader; whether debug data was found.
  virtual bool Open() = 0;
  // The offset of a code address as debug data of this kind counts it (handle + 4096 + offset).
  virtual std::uintptr_t RelativeAddress(std::uintptr_t address) const { return address - module_ - 4096; }
  virtual bool IsValid() const = 0;
  // Fills `info` for an address of the module; false when the data does not cover it.
  virtual bool GetLocation(std::uintptr_t address, TDZLocationInfo& info) = 0;
  // The location and, after it, one location per caller the code at `address` was
  // inlined into (the caller's line is that of the call). By default the one location.
  virtual bool GetInlinedLocations(std::uintptr_t address, std::vector<TDZLocationInfo>& levels) {
    levels.assign(1, TDZLocationInfo{});
    if (GetLocation(address, levels.front())) return true;
    levels.clear();
    return false;
  }
  bool GetLocationInfo(std::uintptr_t address, TDZLocationInfo& info) { return GetLocation(address, info); }

  std::uintptr_t ModuleHandle() const { return module_; }

 private:
  std::uintptr_t module_;
};

}  // namespace dz
