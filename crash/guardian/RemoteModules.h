#pragma once
// The modules of a seized process, read from their files: one entry per mapped ELF
// file (its handle is the address of its first mapping), with its symbols, the
// reporter's data it carries, and where its unwind tables lie in the process.
#include <sys/types.h>

#include <memory>
#include <vector>

#include "capture/modules/ModulesList.h"
#include "capture/stack/CfiUnwinder.h"
#include "guardian/RemoteMaps.h"

namespace dz {

class TRemoteModules : public TUnwindTables {
 public:
  // `program` is the process's own file, whose entry is the program's.
  TRemoteModules(const std::vector<TRemoteMapping>& maps, const std::string& program);

  std::uintptr_t FrameHeaderFor(std::uintptr_t pc) const override;

  std::size_t Count() const { return modules_.size(); }
  TVaviroModuleInfo& operator[](std::size_t i) { return *modules_.at(i); }
  // The module whose mappings hold `address`, or null.
  TVaviroModuleInfo* ModuleOf(std::uintptr_t address);
  // The program's own entry, or null when its file is not mapped.
  TVaviroModuleInfo* Program();
  // Looks for an external reader (DWARF and the like) for a module without own debug
  // data, once; done on first use, since it is the costly part.
  static void SeekExternalDebug(TVaviroModuleInfo& module);

 private:
  struct TCode {
    std::uintptr_t start, end, header;
    std::size_t module;
  };
  void Add(const std::string& path, std::uintptr_t handle, const std::string& program);
  void AddCode(const std::string& path, std::uintptr_t handle);

  std::vector<std::unique_ptr<TVaviroModuleInfo>> modules_;
  std::vector<TCode> code_;  // executable ranges in address order
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans_;  // per module: lowest and highest mapped address
};

}  // namespace dz
