#pragma once
// Bounds-checked little-endian reads over a block of debug data: every read says
// whether it lay wholly inside the block, so hostile data can never lead outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dz {

class TByteView {
 public:
  TByteView() = default;
  TByteView(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  explicit TByteView(std::string_view bytes) : TByteView(bytes.data(), bytes.size()) {}

  std::size_t Size() const { return size_; }
  const std::uint8_t* Data() const { return data_; }

  // True when [offset, offset + length) lies inside the block (no overflow).
  bool Holds(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

  bool U8(std::size_t offset, std::uint8_t& v) const { return Get(offset, v); }
  bool U16(std::size_t offset, std::uint16_t& v) const { return Get(offset, v); }
  bool U32(std::size_t offset, std::uint32_t& v) const { return Get(offset, v); }
  bool U64(std::size_t offset, std::uint64_t& v) const { return Get(offset, v); }

  // The part [offset, offset + length); an empty view when it does not fit.
  TByteView Sub(std::size_t offset, std::size_t length) const {
    return Holds(offset, length) ? TByteView(data_ + offset, length) : TByteView();
  }

 private:
  template <typename T>
  bool Get(std::size_t offset, T& v) const {
    if (!Holds(offset, sizeof(T))) return false;
    std::memcpy(&v, data_ + offset, sizeof(T));  // x86-64 is little-endian, as the formats are
    return true;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace dz
