// The preload library in programs from the system: a crash of python3 is reported into the
// per-user folder, a program that carries its own reporter keeps it, an options file
// chooses the log, and a program that does not fail runs as it would without the library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/LogFile.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* PythonCrash = "/usr/bin/python3 -c 'import ctypes; ctypes.string_at(0)'";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private folder for one run: the per-user folder lies inside it.
struct RunFolder {
  std::string path;
  std::string out, err;
  RunFolder() {
    std::string pattern = testing::TempDir() + "dz-preload-XXXXXX";
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~RunFolder() { fs::remove_all(path); }
  std::string UserData() const { return path + "/user-data"; }
  // Runs `command` with the library preloaded into it alone (not into timeout), without a
  // display; returns the exit status, or 128 + the signal that ended it.
  int Run(const std::string& command, const std::string& environment = "") {
    const std::string line = "ulimit -c 0; umask 022; exec timeout -s KILL 60 env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" +
                             UserData() + " " + environment + " LD_PRELOAD=" + PRELOAD_LIBRARY + " " + command + " >" + path +
                             "/run.out 2>" + path + "/run.err";
    const int raw = std::system(line.c_str());
    out = ReadAll(path + "/run.out");
    err = ReadAll(path + "/run.err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
      if (entry.path().extension() == ".dzl") logs.push_back(entry.path());
    return logs;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The crash ends python3 as it would have ended (a segmentation fault), and its report,
// owner-only, lies in the per-user folder under the program's name, naming the C library
// routine that faulted and the interpreter's own routines (from their ELF symbols).
TEST(PreloadLibrary, ReportsACrashOfPythonInThePerUserFolder) {
  RunFolder run;
  EXPECT_EQ(run.Run(PythonCrash), 128 + SIGSEGV) << run.err;
  const std::string log = run.UserData() + "/DidaziZez/python3/python3.dzl";
  ASSERT_EQ(run.Logs(), std::vector<std::string>{log}) << run.err;
  EXPECT_EQ(ModeOf(log), 0600u);
  const dz::TLogFile stored(log, true);
  ASSERT_EQ(stored.ReportCount(), 1);
  const std::string& report = stored.Reports[0];
  for (const char* part : {"python3", "EAccessViolation", "Read of address 0000000000000000", "libc.so.6", "strlen",
                           "Py_BytesMain", "_PyEval_EvalFrameDefault"})
    EXPECT_NE(report.find(part), std::string::npos) << part;
}

// A program built with the reporter keeps its own: one report, in its own log beside it,
// and nothing in the per-user folder.
TEST(PreloadLibrary, AProgramCarryingTheReporterKeepsItsOwn) {
  RunFolder run;
  fs::copy_file(DZCRASH, run.path + "/dzcrash");
  EXPECT_EQ(run.Run(run.path + "/dzcrash null-write", "QT_QPA_PLATFORM=offscreen"), 128 + SIGSEGV) << run.err;
  ASSERT_EQ(run.Logs(), std::vector<std::string>{run.path + "/dzcrash.dzl"});
  EXPECT_EQ(dz::TLogFile(run.path + "/dzcrash.dzl", true).ReportCount(), 1);
  EXPECT_FALSE(fs::exists(run.UserData() + "/DidaziZez/dzcrash"));
}

// DIDAZIZEZ_OPTIONS names the options: a log the file chooses is where the report goes; a
// file that cannot be used is named on standard error and the defaults serve.
TEST(PreloadLibrary, AnOptionsFileChoosesTheLogAndABadOneIsSaid) {
  const struct {
    const char* name;
    std::string text;        // the options file, "" for a file that is missing
    const char* logInFolder;  // where the report goes, below the run folder
    const char* said;        // on standard error
  } cases[] = {
      {"log chosen", "[Options]\nLogFilePath=%RUN%/chosen/crashes.dzl\n", "/chosen/crashes.dzl", ""},
      {"unknown field", "[Options]\nNoSuchOption=1\n", "/user-data/DidaziZez/python3/python3.dzl",
       "unknown field NoSuchOption in [Options]; the default options are used"},
      {"missing file", "", "/user-data/DidaziZez/python3/python3.dzl", "No such file or directory; the default options are used"},
  };
  for (const auto& c : cases) {
    RunFolder run;
    std::string text = c.text;
    if (const std::size_t at = text.find("%RUN%"); at != std::string::npos) text.replace(at, 5, run.path);
    const std::string file = run.path + "/options.ini";
    if (!text.empty()) std::ofstream(file) << text;
    EXPECT_EQ(run.Run(PythonCrash, "DIDAZIZEZ_OPTIONS=" + file), 128 + SIGSEGV) << c.name;
    EXPECT_EQ(run.Logs(), std::vector<std::string>{run.path + c.logInFolder}) << c.name << "\n" << run.err;
    if (*c.said) {
      EXPECT_NE(run.err.find("didazizez-preload: DIDAZIZEZ_OPTIONS=" + file + ": "), std::string::npos) << c.name;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
    } else {
      EXPECT_EQ(run.err.find("didazizez-preload: "), std::string::npos) << c.name << "\n" << run.err;
    }
  }
}

// The queue a preloaded program's failures were put in is the one its start-up delivery
// looks at: the per-user folder's, not one beside the program's file. A half-written entry
// left there by a writer long gone is swept away by that run.
TEST(PreloadLibrary, TheQueuedDeliveryLooksAtThePerUserQueue) {
  RunFolder run;
  const std::string queue = run.UserData() + "/DidaziZez/python3/python3.dzl.queue";
  fs::create_directories(queue);
  fs::permissions(queue, fs::perms::owner_all, fs::perm_options::replace);
  const pid_t gone = fork();  // a process id nobody has any more
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string partial = queue + "/.20240101T000000.000000-" + std::to_string(gone) + "-0";
  fs::create_directory(partial);
  std::ofstream(partial + "/full.txt") << "the full report";
  // Alive past the queue's start-up delay (3 s).
  EXPECT_EQ(run.Run("/usr/bin/python3 -c 'import time; time.sleep(4.5)'"), 0) << run.err;
  EXPECT_FALSE(fs::exists(partial)) << "the per-user queue was not looked at\n" << run.err;
  EXPECT_TRUE(fs::exists(queue));
}

// A program that does not fail runs as it would without the library: its output and
// status are its own (a child program of its included), nothing is said and no log is made.
TEST(PreloadLibrary, AProgramThatDoesNotFailIsUndisturbed) {
  RunFolder run;
  EXPECT_EQ(run.Run("/usr/bin/python3 -c 'import subprocess, sys; print(subprocess.run([\"/bin/echo\", \"child\"], "
                    "capture_output=True, text=True).stdout.strip()); sys.exit(3)'"),
            3);
  EXPECT_EQ(run.out, "child\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.Logs().empty());
}

}  // namespace
