#pragma once
// Bytes of a file mapped read-only: the pages are read from the file when first touched.
#include <cstdint>
#include <memory>
#include <string>

namespace dz {

class TMappedFileRange {
 public:
  // Nothing when the file cannot be opened or mapped, or the range passes its end.
  static std::shared_ptr<TMappedFileRange> Map(const std::string& path, std::uint64_t offset, std::uint64_t size);
  ~TMappedFileRange();
  TMappedFileRange(const TMappedFileRange&) = delete;
  TMappedFileRange& operator=(const TMappedFileRange&) = delete;

  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  TMappedFileRange(void* mapping, std::size_t length, const char* data, std::size_t size)
      : mapping_(mapping), length_(length), data_(data), size_(size) {}
  void* mapping_;
  std::size_t length_;
  const char* data_;
  std::size_t size_;
};

}  // namespace dz
