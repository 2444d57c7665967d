#pragma once
// An advisory lock that several processes take before they rewrite one file. It is held on
// the file's folder, not on the file, since a rewrite replaces the file itself; a folder
// lock needs only read access and leaves nothing behind.
#include <string>

namespace dz {

class TFileLock {
 public:
  // Waits at most `seconds` for the lock on `lockPath`, an existing folder or file.
  // Held() tells whether it was had.
  TFileLock(const std::string& lockPath, double seconds);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  bool Held() const { return held_; }
  // Another holder kept it past the wait (rather than the lock being impossible here).
  bool TimedOut() const { return timedOut_; }
  // Why the lock was not had (empty when held).
  const std::string& Reason() const { return reason_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  bool timedOut_ = false;
  std::string reason_;
};

}  // namespace dz
