#pragma once
// Reports whose delivery failed, kept beside the log so that the next start of the
// program can send them again: one folder per report with its archive, the name the
// archive is sent under and the report texts. Bounded: the oldest go first.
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
  explicit TOfflineQueue(std::string folder, std::size_t limit = DefaultLimit);

  // The queue of the log at `logPath`: "<log file name>.queue" beside it.
  static std::string FolderFor(const std::string& logPath);

  // Keeps one report; the entry appears whole or not at all. Drops the oldest entries
  // beyond the limit. False when nothing could be written.
  bool Add(const std::string& archive, const std::string& archiveName, const std::string& textToSend,
           const std::string& fullText);
  // Oldest first; entries that cannot be read are skipped.
  std::vector<TQueuedReport> Entries() const;
  void Remove(const TQueuedReport& entry);
  const std::string& Folder() const { return folder_; }

 private:
  std::vector<std::string> EntryNames() const;
  std::string folder_;
  std::size_t limit_;
};

}  // namespace dz
