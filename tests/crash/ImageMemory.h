/*
 * Stands in for process memory in stack-walker tests. Tests Map byte regions by base address and
 * patch them with Put, Put32 and Put64. The walker's Read succeeds only when the whole range lies
 * inside a single region.
 */
#pragma once
// A fake of the process's memory for tests: a few byte regions, everything else unreadable.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "capture/stack/StackWalker.h"

using namespace dz;

using Bytes = std::vector<std::uint8_t>;

// Memory made of a few regions; everything else is unreadable.
class ImageMemory : public TMemoryAccess {
 public:
  // Mapping again at the same base replaces that region's bytes.
  void Map(std::uintptr_t base, Bytes bytes) { regions_[base] = std::move(bytes); }
  void Put(std::uintptr_t address, const Bytes& bytes) {
    // The write must fit inside one region. A write that crosses into a neighbouring region, or
    // hits unmapped space, fails the test and writes nothing.
    for (auto& [base, data] : regions_)
      if (address >= base && address + bytes.size() <= base + data.size()) {
        std::memcpy(data.data() + (address - base), bytes.data(), bytes.size());
        return;
      }
    ADD_FAILURE() << "nothing mapped at " << address;
  }
  // Writes the value's bytes in host byte order.
  void Put32(std::uintptr_t address, std::uint32_t v) { Put(address, Bytes(reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4)); }
  void Put64(std::uintptr_t address, std::uint64_t v) { Put(address, Bytes(reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 8)); }
  // Any range not wholly inside one region reads as unreadable, even if part of it is mapped.
  bool Read(std::uintptr_t address, void* out, std::size_t size) const override {
    for (const auto& [base, data] : regions_)
      if (address >= base && address + size <= base + data.size()) {
        std::memcpy(out, data.data() + (address - base), size);
        return true;
      }
    return false;
  }

 private:
  std::map<std::uintptr_t, Bytes> regions_;
};
