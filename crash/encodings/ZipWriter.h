#pragma once
// Writes files into a zip archive, deflated at level 9, each entry encrypted with the
// traditional zip encryption when a password is given. The archive is finished when
// the writer is destroyed.
#include <string>

namespace dz {

class TZipWriter {
 public:
  TZipWriter(const std::string& archivePath, const std::string& password);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  bool IsOpen() const { return archive_ != nullptr; }
  // False, and nothing written, when the file cannot be read whole or the archive refuses it.
  bool Add(const std::string& filePath, const std::string& entryName);

 private:
  void CloseEntry();
  void* archive_ = nullptr;
  std::string password_;
  bool entryOpen_ = false;
  bool entryRaw_ = false;
  unsigned long rawSize_ = 0, rawCrc_ = 0;
};

}  // namespace dz
