#pragma once
// The running processes of the system, for the report's Processes section.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

struct TVaviroProcessInfo {
  std::uint32_t ProcessID = 0;
  std::string ImageName;         // full path of the image where known (it starts with "/"), else its bare name
  std::string ImageDescription;
  std::string ImageVersion;
  std::int32_t PriorityClass = 0;  // 32 normal, 64 idle, 128 high, 256 real-time, 0x4000 below, 0x8000 above
  std::uint64_t WorkingSet = 0;  // resident bytes
  std::int32_t ThreadCount = 0;
};

class TVaviroProcessesList {
 public:
  // Rebuilds the list from /proc, sorted by process id.
  void Refresh();
  std::size_t Count() const { return items_.size(); }
  const TVaviroProcessInfo& operator[](std::size_t i) const { return items_.at(i); }
  const TVaviroProcessInfo* Find(std::uint32_t id) const;

 private:
  std::vector<TVaviroProcessInfo> items_;
};

TVaviroProcessesList& ProcessesList();
void RefreshProcessesList();

// The priority class of a nice value.
std::int32_t PriorityClassOfNice(int nice);
std::string PriorityClassName(std::int32_t priorityClass);
std::string ThreadCountText(std::int32_t count);
// The folder of a path without its final "/" ("/" stays).
std::string ModuleFolderText(const std::string& path);
// The Name and Path cells of a process: a full path splits into file name and folder; a
// bare name (a kernel thread's "kworker/R-rcu_gp", an image without a folder) is the
// name whole, with no folder.
std::string ProcessNameText(const std::string& imageName);
std::string ProcessFolderText(const std::string& imageName);
// What a process's image is called: the full path /proc/PID/exe names, "file (deleted)"
// in its old folder for a deleted file, the bare name of an image that never had a folder
// (a memfd), or `comm` when there is no image to name (kernel threads, zombies) or it may
// not be read.
std::string ProcessImageName(const std::string& procDir, const std::string& comm);

}  // namespace dz
