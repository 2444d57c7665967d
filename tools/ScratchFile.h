#pragma once
// A section's bytes on their way into a program through objcopy: a new owner-only file
// beside the program (the options may hold passwords), made with O_EXCL so that no link
// planted under its name is followed, and removed when the object goes.
#include <string>

class TScratchFile {
 public:
  // Writes `bytes` into a new file named after `near` and `tag`; Ok() says whether it worked.
  TScratchFile(const std::string& near, const std::string& tag, const std::string& bytes);
  ~TScratchFile();
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};
