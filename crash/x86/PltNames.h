#pragma once
// Names of the procedure-linkage stubs of an ELF file ("__cxa_throw@plt"): a call into
// another module goes through such a stub, which no symbol covers. Each stub's indirect
// jump reads a slot of the global offset table; the dynamic relocation of that slot
// names the symbol, as the linker's own listings do.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace dz {

class TPltNames {
 public:
  // Reads the stubs of a 64-bit ELF file; an unreadable file or one without stubs has none.
  explicit TPltNames(const std::string& path);

  // "symbol@plt" for the stub that starts at a link-time address; empty elsewhere.
  std::string NameAt(std::uint64_t linkAddress) const;
  // The lowest link-time load address, page-aligned: what the module's base maps to.
  std::uint64_t LinkBase() const { return linkBase_; }
  std::size_t Count() const { return names_.size(); }

 private:
  std::map<std::uint64_t, std::string> names_;
  std::uint64_t linkBase_ = 0;
};

// The stub names of the modules loaded in this process, each module's file read once,
// for addresses of this process's own code.
class TLoadedStubNames {
 public:
  std::string NameAt(std::uintptr_t address);

 private:
  std::map<std::uintptr_t, std::unique_ptr<TPltNames>> modules_;  // by module base
};

}  // namespace dz
