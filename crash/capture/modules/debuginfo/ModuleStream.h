#pragma once
// Debug data held in memory for a reader: a copy read from a file, or a read-only view
// of memory that belongs to a loaded module (no copy).
#include <cstddef>
#include <string>

#include "capture/modules/debuginfo/ByteView.h"

namespace dz {

// Read-only stream over memory of a loaded module; the module must stay loaded while
// the stream is used (a reader lives no longer than its module's entry).
class THModuleStream {
 public:
  THModuleStream() = default;
  THModuleStream(const void* memory, std::size_t size) : view_(memory, size) {}
  TByteView View() const { return view_; }

 private:
  TByteView view_;
};

class TDebugBytes {
 public:
  TDebugBytes() = default;
  explicit TDebugBytes(std::string owned) : owned_(std::move(owned)), inPlace_(false) {}
  explicit TDebugBytes(THModuleStream stream) : stream_(stream), inPlace_(true) {}
  TDebugBytes(TDebugBytes&& other) noexcept { *this = std::move(other); }
  TDebugBytes& operator=(TDebugBytes&& other) noexcept {
    owned_ = std::move(other.owned_);
    stream_ = other.stream_;
    inPlace_ = other.inPlace_;
    return *this;
  }

  TByteView View() const { return inPlace_ ? stream_.View() : TByteView(owned_); }
  bool InPlace() const { return inPlace_; }

 private:
  std::string owned_;
  THModuleStream stream_;
  bool inPlace_ = false;
};

// Reads a whole file into `contents`. False when the file does not exist or is not a
// regular file; a fault while reading it is thrown (std::runtime_error).
bool ReadDebugFile(const std::string& path, std::string& contents);

}  // namespace dz
