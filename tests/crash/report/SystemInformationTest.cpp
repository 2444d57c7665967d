// The General section's facts, their formats, and the processes list, on this machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "report/ProcessesList.h"
#include "report/ReportFormats.h"
#include "report/ReportTables.h"
#include "report/SystemInformation.h"

using namespace dz;

namespace {
// Sets TZ and calls tzset so the C library's local-time conversions read the new zone at once; the
// setting stays for the rest of the process, so tests that run later see the last zone set here.
void Zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

TEST(ReportFormats, DatesInEnglishWithTheZoneInWholeHours) {
  Zone("UTC0");
  EXPECT_EQ(FormatReportDate(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  Zone("XYZ-2");  // two hours east of UTC
  // 86400 * 365 seconds is exactly one year, and 1970 is not a leap year, so this is 1 Jan 1971
  // 00:00 UTC, shown as 02:00 in a zone two hours east.
  EXPECT_EQ(FormatReportDate(86400 * 365), "Fri, 1 Jan 1971 02:00:00 +0200");
  // POSIX TZ offsets count westward, so ABC+10 is ten hours behind UTC: noon UTC on the first day
  // (3600 * 12) is shown as 02:00 with -1000.
  Zone("ABC+10");
  EXPECT_EQ(FormatReportDate(3600 * 12), "Thu, 1 Jan 1970 02:00:00 -1000");
  const std::pair<int, const char*> zones[] = {{0, "+0000"}, {2, "+0200"}, {-10, "-1000"}, {10, "+1000"}, {-3, "-0300"}};
  // ZoneText takes whole hours and always gives a sign and four digits, with the minutes as 00.
  for (const auto& [hours, text] : zones) EXPECT_EQ(ZoneText(hours), text) << hours;
}

TEST(ReportFormats, DurationsNameOnlyTheNonZeroPartsButAlwaysSeconds) {
  // FormatDuration takes days, so one second is 1/86400 of a day.
  const double second = 1.0 / 86400;
  const std::pair<double, const char*> cases[] = {
      {0.5, "12 hours, 0 second"},
      {1 + 1.0 / 24 + 1.0 / 1440 + second, "1 day, 1 hour, 1 minute, 1 second"},
      {3661 * second, "1 hour, 1 minute, 1 second"},
      {0, "0 second"},
      {2.25 + 0.5 * second, "2 days, 6 hours, 0 second"},
      {3 * second + 0.5 * second, "3 seconds"},
  };
  // Seconds are always named, even when zero ("0 second" after 12 hours). Part of a second is
  // dropped, not rounded: 3.5 seconds gives "3 seconds", and 2.25 days plus half a second gives "2
  // days, 6 hours, 0 second". Zero and one take "second"; larger counts take "seconds".
  for (const auto& [days, text] : cases) EXPECT_EQ(FormatDuration(days), text) << days;
}

TEST(Network, OnePiecePerAdapterWithNormalisedAddresses) {
  probes::TAdapter a{"eth0", "192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", "1.1.1.1", true};
  probes::TAdapter b{"eth1", "10.0.0.5", "255.0.0.0", "", "10.0.0.1", "", false};
  // Each text holds one fact for all adapters, the adapters' pieces joined by " - ". Every address
  // is zero-padded to three digits per octet.
  const std::vector<std::string> t = NetworkTexts({a, b});
  EXPECT_EQ(t[0], "192.168.001.010 - 010.000.000.005");
  EXPECT_EQ(t[2], "192.168.001.001 - 000.000.000.000");
  EXPECT_EQ(t[4], "001.001.001.001 - 000.000.000.000");
  // The last text shows each adapter's flag as ON or OFF, each piece padded with spaces.
  EXPECT_EQ(t[5], "ON" + std::string(14, ' ') + "- OFF" + std::string(12, ' '));
  // With no adapters the first text is still present and empty.
  EXPECT_EQ(NetworkTexts({})[0], "");
}

// The probes read the live machine, so only the shape of each answer is checked, not its value.
TEST(Probes, AnswerWithThisMachinesFacts) {
  EXPECT_FALSE(probes::HostName().empty());
  EXPECT_FALSE(probes::LoginName().empty());
  const std::string memory = probes::MemoryTotalMb();
  ASSERT_GT(memory.size(), 3u);
  EXPECT_EQ(memory.substr(memory.size() - 3), " Mb");
  EXPECT_GT(std::atoi(memory.c_str()), 0);
  const std::string disk = probes::DiskTotalGb("/");
  EXPECT_EQ(disk.substr(disk.size() - 3), " Gb");
  // A path that does not exist gives empty text rather than an error.
  EXPECT_EQ(probes::DiskTotalGb("/no/such/place"), "");
  EXPECT_GT(probes::SystemUpTimeDays(), 0);
  EXPECT_FALSE(probes::ProcessorName().empty());
  EXPECT_NE(probes::OsTypeName().find("Debian"), std::string::npos);
  EXPECT_FALSE(probes::OsBuildNumber().empty());
  EXPECT_FALSE(probes::CodeSet().empty());
  // cap_sys_admin is expected ON only when running as root. Each line of the list is a padded
  // name, "- ON" and CR LF.
  if (geteuid() == 0) {
    EXPECT_NE(probes::Capabilities().find("cap_sys_admin                   - ON\r\n"), std::string::npos);
  }
  EXPECT_EQ(probes::NormaliseAddress(""), "000.000.000.000");
}

TEST(GeneralItems, EveryItemInOrderWithItsValueWhenShown) {
  TFailureObject failure = TFailureObject::Named("EDatabaseError", "Unable to complete network request");
  TGeneralInput in;
  in.startTime = 1000000000;
  // 3661 seconds between start and failure is what item 1.6 shows as "1 hour, 1 minute, 1 second".
  in.failureTime = in.startTime + 3661;
  // The address of a function in this program, so the failure address lies inside this program's
  // own code.
  in.failureAddress = reinterpret_cast<std::uintptr_t>(&GatherGeneralItems);
  in.failure = &failure;
  in.exceptionId = "52A3";
  in.focusText = "a\r\n\tb";
  // The display probe is replaced so the display items do not depend on a real screen. It is
  // cleared again after the call, so the last call in this test runs with no display known.
  probes::SetDisplayProbe([] { return probes::TDisplayFacts{1024, 768, 24, 96, "TForm1Window", "Corrigir\tlotes"}; });
  const std::vector<TGeneralItem> items = GatherGeneralItems(in);
  probes::SetDisplayProbe(nullptr);
  // 54 counts the header items as well as the fact items.
  ASSERT_EQ(items.size(), 54u);
  // Returns the first item with that number, or an empty item when none has it, so a missing
  // number fails the value checks instead of crashing.
  auto get = [&](const std::string& n) {
    for (const auto& i : items)
      if (i.number == n) return i;
    return TGeneralItem{};
  };
  EXPECT_TRUE(get("1").header);
  EXPECT_EQ(get("1.6").value, "1 hour, 1 minute, 1 second");
  EXPECT_EQ(get("2.2").value.size(), 16u);
  EXPECT_EQ(get("2.3").value, FilePart(ExecutablePath()));
  EXPECT_EQ(get("2.5").value, "EDatabaseError");
  // The message gains a full stop at its end.
  EXPECT_EQ(get("2.6").value, "Unable to complete network request.");
  EXPECT_EQ(get("2.7").value, "52A3");
  EXPECT_EQ(get("2.8").value, "1");
  EXPECT_EQ(get("2.9").value, "New");
  EXPECT_EQ(get("3.4").caption, 59);
  EXPECT_EQ(get("3.5").caption, 60);
  // Tabs and CR/LF runs become one space: "a\r\n\tb" gives "a b", and "Corrigir\tlotes" gives
  // "Corrigir lotes".
  EXPECT_EQ(get("4.2").value, "Corrigir lotes");
  EXPECT_EQ(get("4.4").value, "a b");
  EXPECT_EQ(get("5.8").value, "1024 x 768, 24 bit");
  EXPECT_EQ(get("5.9").value, "96");

  // Although FormClass is requested, only 2.6 is expected to stay visible once desktopProgram is
  // false. Hidden items must also carry empty values.
  in.fields = TReportFields{TReportField::ExcMessage, TReportField::FormClass};
  in.desktopProgram = false;
  for (const TGeneralItem& i : GatherGeneralItems(in)) {
    if (i.header) continue;
    EXPECT_EQ(i.visible, i.number == "2.6") << i.number;
    if (!i.visible) {
      EXPECT_EQ(i.value, "") << i.number;
    }
  }
  in.fields = TReportFields(TReportFields::Mask);
  EXPECT_EQ(GatherGeneralItems(in)[38].value, "");  // no display known: the display mode is empty, not an error
}

TEST(Probes, LanguageIsTheUsersLocalesLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"C", "C"}, {"POSIX", "POSIX"}, {"C.UTF-8", "C"},
      {"pt_BR.UTF-8", "Brazilian Portuguese"},  // the language of the locale, installed or not
      {"de_DE.UTF-8", "German"},
      {"xx_YY.UTF-8", ""},  // no such locale: unknown
  };
  // getenv's pointer can be overwritten by the setenv calls below, so the value is copied to a
  // string first and restored or unset at the end.
  const char* saved = std::getenv("LC_ALL");
  const std::string kept = saved ? saved : "";
  for (const auto& [locale, language] : cases) {
    // The locale source is named by the first five characters, such as "pt_BR".
    const std::string source = "/usr/share/i18n/locales/" + std::string(locale).substr(0, 5);
    // Cases naming a real language are skipped when that locale's source is not on this machine.
    // C, POSIX and the unknown locale always run.
    if (*language && std::string(language) != "C" && std::string(language) != "POSIX" && !std::ifstream(source)) continue;
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(probes::LanguageName(), language) << locale;
  }
  if (saved) setenv("LC_ALL", kept.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST(ProcessesList, HoldsThisProcessWithItsThreadsSortedById) {
  TVaviroProcessesList list;
  list.Refresh();
  ASSERT_GT(list.Count(), 1u);
  // Strictly increasing IDs mean the list is sorted and holds no duplicates.
  for (std::size_t i = 1; i < list.Count(); ++i) EXPECT_LT(list[i - 1].ProcessID, list[i].ProcessID);
  const TVaviroProcessInfo* self = list.Find(static_cast<std::uint32_t>(getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->ImageName, ExecutablePath());
  EXPECT_GE(self->ThreadCount, 1);
  EXPECT_GT(self->WorkingSet, 0u);
  // A process at the default nice of 0 maps to class 32, whose name is "Normal".
  EXPECT_EQ(PriorityClassName(self->PriorityClass), "Normal");
}

TEST(ProcessesList, CellTexts) {
  const std::pair<int, const char*> classes[] = {{32, "Normal"}, {64, "Low"}, {128, "High"}, {256, "Real-Time"},
                                                 {0x4000, "Below-Normal"}, {0x8000, "Above-Normal"}, {7, ""}};
  for (const auto& [c, name] : classes) EXPECT_EQ(PriorityClassName(c), name);
  // Nice values map to classes: 0 gives 32 (Normal), 19 gives 64 (Low), -20 gives 128 (High).
  EXPECT_EQ(PriorityClassOfNice(0), 32);
  EXPECT_EQ(PriorityClassOfNice(19), 64);
  EXPECT_EQ(PriorityClassOfNice(-20), 128);
  EXPECT_EQ(ThreadCountText(0), "??");
  EXPECT_EQ(ThreadCountText(12), "12");
  EXPECT_EQ(ModuleFolderText("/usr/lib/libc.so.6"), "/usr/lib");
  // A file directly under the root gives "/" as its folder, never an empty text.
  EXPECT_EQ(ModuleFolderText("/init"), "/");
}

// Real processes whose images are named in every way /proc can name them; each is
// stopped and reaped when the fixture ends.
class ImageKinds : public testing::Test {
 protected:
  void SetUp() override {
    // The process ID in the folder name keeps concurrent runs of this test binary apart.
    folder_ = testing::TempDir() + "dzimages-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    for (pid_t child : children_) {
      // SIGKILL does nothing to a zombie, but waitpid still reaps it, so every child kept is gone
      // after TearDown.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  // A child that ends at once under the thread name `comm`, left unreaped: a process
  // with no image to read, as a kernel thread has none.
  pid_t Zombie(const char* comm) {
    const pid_t child = fork();
    if (child == 0) {
      // PR_SET_NAME sets the thread name that /proc shows. "kworker/R-dz" fits within the kernel's
      // 15-character limit, so it is kept whole.
      prctl(PR_SET_NAME, comm);
      _exit(0);
    }
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its /proc entry is still there
    // when the list is refreshed.
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return Keep(child);
  }
  // `sleep` run from `path`, or from the file descriptor `fd` when it is not negative.
  pid_t Sleeper(const std::string& path, int fd = -1) {
    const pid_t child = fork();
    if (child == 0) {
      // Thirty seconds outlasts the test, and TearDown kills the sleeper.
      char* const args[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
      if (fd >= 0) fexecve(fd, args, environ);
      else execv(path.c_str(), args);
      // Reached only when exec fails. _exit leaves the parent's test state in the copied process
      // untouched.
      _exit(127);
    }
    // Named once the new image is in place.
    for (int i = 0; i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe").filename() ==
                                   std::filesystem::read_symlink("/proc/self/exe").filename();
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The polling gives up after 500 waits of 10 ms, about 5 seconds. The child is kept for
    // TearDown either way.
    return Keep(child);
  }
  // `sleep` copied into a memfd and run from there.
  pid_t MemfdSleeper() {
    // An anonymous memory file: a process run from it reports its image as "memfd:dzimage
    // (deleted)", with no folder.
    const int memory = memfd_create("dzimage", 0);
    const int source = open("/bin/sleep", O_RDONLY);
    struct stat st {};
    fstat(source, &st);
    // The whole file is copied in one call, sized by fstat.
    sendfile(memory, source, nullptr, static_cast<std::size_t>(st.st_size));
    close(source);
    const pid_t child = Sleeper("", memory);
    // Closed only after Sleeper's polling has seen the new image in place, so the child has
    // already run from it.
    close(memory);
    return child;
  }
  pid_t Keep(pid_t child) {
    children_.push_back(child);
    return child;
  }
  std::string folder_;
  std::vector<pid_t> children_;
};

TEST_F(ImageKinds, NameIsTheImagesFileNameAndPathItsFolder) {
  const std::string copy = folder_ + "dzsleep";
  std::filesystem::copy_file("/bin/sleep", copy);
  // The copy is run and then removed, so this process's image name gains " (deleted)".
  const pid_t deleted = Sleeper(copy);
  std::filesystem::remove(copy);
  // canonical resolves symbolic links, such as /bin pointing elsewhere, so the folder matches the
  // one the image link shows.
  const std::string sleepFolder = std::filesystem::canonical("/bin/sleep").parent_path().string();
  const std::string folder = std::filesystem::canonical(folder_).string();
  struct Case {
    pid_t id;
    std::string name, path;
  };
  const Case cases[] = {
      {Sleeper("/bin/sleep"), "sleep", sleepFolder},
      {Zombie("kworker/R-dz"), "kworker/R-dz", ""},  // no image: the thread name, whole
      {deleted, "dzsleep (deleted)", folder},
      {MemfdSleeper(), "memfd:dzimage (deleted)", ""},  // an image that never had a folder
  };
  // Refreshed only after every child has been started and named.
  TVaviroProcessesList list;
  list.Refresh();
  TReportSnapshot s;
  for (const Case& c : cases) {
    const TVaviroProcessInfo* p = list.Find(static_cast<std::uint32_t>(c.id));
    ASSERT_NE(p, nullptr) << c.name;
    // One process per snapshot, so the only row is that process. Cells 1 and 7 hold its name and
    // folder.
    s.Processes = {*p};
    const std::vector<TDialogListRow> rows = ProcessListRows(s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Cells[1], c.name) << p->ImageName;
    EXPECT_EQ(rows[0].Cells[7], c.path) << p->ImageName;
  }
}
}  // namespace
