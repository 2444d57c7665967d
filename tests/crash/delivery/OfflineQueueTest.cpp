// The queue of undelivered reports where others may write: planted links, pipes, huge
// files and foreign or open queue folders are neither followed, read nor deleted through;
// entries appear whole with owner-only modes; half-written entries of a writer that is gone
// are swept. Also the removal of folder trees and the modes of kept archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "capture/engine/Warnings.h"
#include "delivery/ArchiveKeeping.h"
#include "delivery/OfflineQueue.h"
#include "platform/Folders.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {
constexpr const char* Secret = "TOP SECRET";
// Sorts before any entry the queue makes, so it is the first one pruned.
constexpr const char* PlantedEntry = "19990101T000000.000000-1-0";

bool Exists(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for one test, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = testing::TempDir() + "offline-queue-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // An open or foreign folder left by a case must not stop the clean-up.
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(root_, ignored))
      if (!e.is_symlink()) ::chmod(e.path().c_str(), 0700);
    RemoveFolderTree(root_);
  }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// What a folder holds, without following links: each path with its kind and contents.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string path = fs::relative(e.path(), folder).string();
    if (e.is_symlink())
      seen[path] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      seen[path] = "file " + Read(e.path());
    else
      seen[path] = e.is_directory() ? "folder" : "other";
  }
  return seen;
}

// A well-formed entry whose texts are the secret.
void PlantSecretEntry(const std::string& queue) {
  const std::string entry = queue + "/" + PlantedEntry;
  ::mkdir(entry.c_str(), 0700);
  Write(entry + "/report.txt", Secret);
  Write(entry + "/full.txt", Secret);
}

// The places of one case: the queue folder, a folder of the user's other files and a secret file in it.
struct Places {
  std::string queue, victim, secret;
};

struct PlantedQueue {
  const char* name;
  void (*plant)(const Places&);
  bool folderRefused;  // the queue folder itself is refused: nothing is queued in it or read from it
  bool needsRoot;
};

// Names the case in the test's output.
void PrintTo(const PlantedQueue& c, std::ostream* out) { *out << c.name; }

std::string Entry(const Places& p) { return p.queue + "/" + PlantedEntry; }

// Entries planted in a queue folder of our own.
void EntryIsLinkToFolder(const Places& p) { ::symlink(p.victim.c_str(), Entry(p).c_str()); }
void TextIsLinkToSecret(const Places& p) {
  ::mkdir(Entry(p).c_str(), 0700);
  ::symlink(p.secret.c_str(), (Entry(p) + "/report.txt").c_str());
  Write(Entry(p) + "/full.txt", "full");
}
void ArchiveIsLinkToSecret(const Places& p) {
  ::mkdir(Entry(p).c_str(), 0700);
  Write(Entry(p) + "/report.txt", "report");
  Write(Entry(p) + "/full.txt", "full");
  ::symlink(p.secret.c_str(), (Entry(p) + "/BugReport.zip").c_str());
}
void TextIsPipe(const Places& p) {
  ::mkdir(Entry(p).c_str(), 0700);
  ::mkfifo((Entry(p) + "/report.txt").c_str(), 0600);
  Write(Entry(p) + "/full.txt", "full");
}
void TextIsHuge(const Places& p) {
  ::mkdir(Entry(p).c_str(), 0700);
  Write(Entry(p) + "/full.txt", "full");
  std::ofstream(Entry(p) + "/report.txt") << Secret;
  fs::resize_file(Entry(p) + "/report.txt", TOfflineQueue::MaxEntryFileSize + 1);  // sparse: costs no disk
}

// Queue folders that are not ours alone; each holds an entry of the secret.
void QueueIsLink(const Places& p) {
  PlantSecretEntry(p.victim);
  ::rmdir(p.queue.c_str());
  ::symlink(p.victim.c_str(), p.queue.c_str());
}
void QueueOthersMayWrite(const Places& p) {
  PlantSecretEntry(p.queue);
  ::chmod(p.queue.c_str(), 0777);
}
void QueueOfAnotherUser(const Places& p) {
  PlantSecretEntry(p.queue);
  ASSERT_EQ(::chown(p.queue.c_str(), 65534, 65534), 0) << "nobody";
}

class PlantedQueueTest : public testing::TestWithParam<PlantedQueue> {};

TEST_P(PlantedQueueTest, NothingOutsideIsDeletedOrReadAndNothingIsSentFromIt) {
  const PlantedQueue& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const Scratch scratch;
  const Places p{scratch / "app.dzl.queue", scratch / "home", scratch / "home/secret.txt"};
  ::mkdir(p.queue.c_str(), 0700);
  ::mkdir(p.victim.c_str(), 0700);
  Write(p.victim + "/letter.txt", "mine");
  Write(p.secret, Secret);
  c.plant(p);
  // What must stay as it is: the other folder, and an open or foreign queue folder.
  const std::string watched = c.folderRefused && !fs::is_symlink(p.queue) ? p.queue : p.victim;
  const auto before = Snapshot(watched);
  Write(scratch / "BugReport.zip", "archive");

  TOfflineQueue queue(p.queue, 1);  // every Add prunes all but the newest entry
  ClearLastError();
  for (const TQueuedReport& e : queue.Entries()) {
    ADD_FAILURE() << "an entry was read: " << e.Folder;
    EXPECT_EQ(e.TextToSend.find(Secret), std::string::npos);
  }
  if (!c.folderRefused) {
    EXPECT_TRUE(Exists(Entry(p))) << "a bad entry is skipped and left alone";
  }
  EXPECT_EQ(queue.Add(scratch / "BugReport.zip", "Report.zip", "new report", "new full"), !c.folderRefused);
  queue.Remove(TQueuedReport{Entry(p), "", "", "", ""});
  EXPECT_EQ(Snapshot(watched), before);
  EXPECT_EQ(Read(p.victim + "/letter.txt"), "mine");
  EXPECT_EQ(Read(p.secret), Secret);

  if (c.folderRefused) {
    EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeLogError);
    EXPECT_NE(LastErrorMessage().find(p.queue), std::string::npos) << LastErrorMessage();
  } else {
    const auto entries = queue.Entries();
    ASSERT_EQ(entries.size(), 1u) << "our own report was queued";
    EXPECT_EQ(entries[0].TextToSend, "new report");
    EXPECT_EQ(Read(entries[0].Archive), "archive");
  }
}

INSTANTIATE_TEST_SUITE_P(
    OfflineQueue, PlantedQueueTest,
    testing::Values(PlantedQueue{"EntryIsLinkToFolder", EntryIsLinkToFolder, false, false},
                    PlantedQueue{"TextIsLinkToSecret", TextIsLinkToSecret, false, false},
                    PlantedQueue{"ArchiveIsLinkToSecret", ArchiveIsLinkToSecret, false, false},
                    PlantedQueue{"TextIsPipe", TextIsPipe, false, false},
                    PlantedQueue{"TextIsHuge", TextIsHuge, false, false},
                    PlantedQueue{"QueueIsLink", QueueIsLink, true, false},
                    PlantedQueue{"QueueOthersMayWrite", QueueOthersMayWrite, true, false},
                    PlantedQueue{"QueueOfAnotherUser", QueueOfAnotherUser, true, true}),
    [](const testing::TestParamInfo<PlantedQueue>& info) { return std::string(info.param.name); });

// Sets the process's umask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(OfflineQueue, NewEntriesAreOwnerOnlyWhateverTheUmask) {
  const Umask open(0);
  const Scratch scratch;
  Write(scratch / "BugReport.zip", "archive");
  TOfflineQueue queue(scratch / "q");
  ASSERT_TRUE(queue.Add(scratch / "BugReport.zip", "Report.zip", "report", "full"));
  EXPECT_EQ(ModeOf(scratch / "q"), 0700u);
  const auto entries = queue.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ModeOf(entries[0].Folder), 0700u);
  for (const char* file : {"report.txt", "full.txt", "name", "BugReport.zip"})
    EXPECT_EQ(ModeOf(entries[0].Folder + "/" + file), 0600u) << file;
}

// A process that has ended: its id names no process any more.
pid_t GoneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(OfflineQueue, HalfWrittenEntriesGoWhenTheirWriterIsGoneOrTooOld) {
  const Scratch scratch;
  const std::string q = scratch / "q";
  ::mkdir(q.c_str(), 0700);
  struct Partial {
    std::string name;
    bool old, stays;
  };
  const std::string live = std::to_string(::getppid());
  const Partial partials[] = {
      {".20240101T000000.000000-" + std::to_string(GoneProcess()) + "-0", false, false},
      {".20240101T000000.000001-" + live + "-0", false, true},  // being written right now
      {".20240101T000000.000002-" + live + "-1", true, false},  // its writer stuck for too long
      {".being-written", false, true},
  };
  for (const Partial& p : partials) {
    ::mkdir((q + "/" + p.name).c_str(), 0700);
    Write(q + "/" + p.name + "/full.txt", "the full report");
    if (!p.old) continue;
    const std::time_t past = std::time(nullptr) - TOfflineQueue::StalePartialSeconds - 60;
    const timespec times[2] = {{past, 0}, {past, 0}};
    ::utimensat(AT_FDCWD, (q + "/" + p.name).c_str(), times, 0);
  }
  TOfflineQueue queue(q);
  ASSERT_TRUE(queue.Add("", "", "report", "full"));
  for (const Partial& p : partials) EXPECT_EQ(Exists(q + "/" + p.name), p.stays) << p.name;
  EXPECT_EQ(queue.Entries().size(), 1u) << "half-written entries are never sent";
}

TEST(Folders, ATreeIsRemovedWithoutFollowingLinks) {
  const Scratch scratch;
  const std::string victim = scratch / "victim", tree = scratch / "tree";
  ::mkdir(victim.c_str(), 0700);
  Write(victim + "/keep.txt", "keep");
  ::mkdir(tree.c_str(), 0700);
  ::mkdir((tree + "/sub").c_str(), 0700);
  Write(tree + "/sub/file", "x");
  ::symlink(victim.c_str(), (tree + "/sub/to-victim").c_str());
  ::symlink((victim + "/keep.txt").c_str(), (tree + "/to-file").c_str());
  ::symlink(victim.c_str(), (scratch / "link").c_str());

  RemoveFolderTree(scratch / "link");
  EXPECT_FALSE(Exists(scratch / "link")) << "the link itself goes";
  RemoveFolderTree(tree + "/");
  EXPECT_FALSE(Exists(tree)) << "with its real sub-folders";
  EXPECT_EQ(Snapshot(victim), (std::map<std::string, std::string>{{"keep.txt", "file keep"}}));
}

TEST(ArchiveKeeping, AKeptArchiveIsOwnerOnlyUnlessItReplacesOneOfOurOwn) {
  const Umask open(0);
  const Scratch scratch;
  const std::string work = scratch / "work", logs = scratch / "logs";
  ::mkdir(work.c_str(), 0700);
  ::mkdir(logs.c_str(), 0755);
  struct Case {
    const char* name;
    mode_t existing;  // 0: no file of that name yet
    mode_t kept;
  };
  const Case cases[] = {{"new.zip", 0, 0600}, {"old.zip", 0640, 0640}};
  for (const Case& c : cases) {
    if (c.existing) {
      Write(logs + "/" + c.name, "older");
      ::chmod((logs + "/" + c.name).c_str(), c.existing);
    }
    Write(work + "/BugReport.zip", "archive");  // as the zip writer leaves it: 0666 less the umask
    ASSERT_TRUE(KeepArchive(work + "/BugReport.zip", logs, c.name));
    EXPECT_EQ(ModeOf(logs + "/" + c.name), c.kept) << c.name;
    EXPECT_EQ(Read(logs + "/" + c.name), "archive");
  }
  Write(work + "/victim.zip", "not an archive of ours to prune");
  ::symlink((work + "/victim.zip").c_str(), (logs + "/a-link.zip").c_str());
  Write(work + "/BugReport.zip", "archive");
  ASSERT_TRUE(KeepArchive(work + "/BugReport.zip", logs, "z.zip", 2));
  EXPECT_EQ(ZipFilesIn(logs), (std::vector<std::string>{"old.zip", "z.zip"})) << "a link is not an archive";
  EXPECT_TRUE(Exists(logs + "/a-link.zip"));
}
}  // namespace
