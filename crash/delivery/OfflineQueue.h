#pragma once
// Reports whose delivery failed, kept beside the log so that the next start of the
// program can send them again: one folder per report with its archive, the name the
// archive is sent under and the report texts. Bounded: the oldest go first.
//
// The queue may sit in a program folder others can write, so it is used only when it is
// a real folder of our own that no one else may write (else nothing is queued or read and
// a warning says why), it is walked without following links, and its files are created
// owner-only and read only when they are regular files of a sane size.
#include <cstddef>
#include <string>
#include <vector>

namespace dz {

struct TQueuedReport {
  std::string Folder;       // the entry's own folder
  std::string Archive;      // its archive, empty when the report had none
  std::string ArchiveName;  // the name the archive is sent under
  std::string TextToSend;
  std::string FullText;
};

class TOfflineQueue {
 public:
  static constexpr std::size_t DefaultLimit = 20;
  // No file of an entry is written or read beyond this size; larger than any report
  // archive the reporter makes.
  static constexpr std::size_t MaxEntryFileSize = std::size_t{64} << 20;
  // A half-written entry of a writer that is still running is left alone up to this age.
  static constexpr int StalePartialSeconds = 15 * 60;

  explicit TOfflineQueue(std::string folder, std::size_t limit = DefaultLimit);

  // The queue of the log at `logPath`: "<log file name>.queue" beside it.
  static std::string FolderFor(const std::string& logPath);

  // Keeps one report; the entry appears whole or not at all, and is on disk when this
  // returns. An archive larger than MaxEntryFileSize is left out (the texts are kept).
  // Drops the oldest entries beyond the limit. False when nothing could be written.
  bool Add(const std::string& archive, const std::string& archiveName, const std::string& textToSend,
           const std::string& fullText);
  // Oldest first; entries that cannot be read, or that hold a link, a file of another
  // kind or an over-sized file, are skipped and left as they are.
  std::vector<TQueuedReport> Entries() const;
  void Remove(const TQueuedReport& entry);
  // Copies the entry's archive to a new owner-only file `to`, reading it through the
  // queue folder itself (never through a path that could have been swapped since).
  bool CopyArchive(const TQueuedReport& entry, const std::string& to) const;
  // Removes half-written entries whose writer is gone or older than StalePartialSeconds.
  void SweepPartials();
  const std::string& Folder() const { return folder_; }

 private:
  int OpenFolder(bool create) const;
  std::string EntryNameOf(const TQueuedReport& entry) const;
  std::string folder_;
  std::size_t limit_;
};

}  // namespace dz
