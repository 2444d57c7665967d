// dztool given paths it cannot use: every subcommand, for a folder, a missing file, an
// empty file, random bytes, a damaged program, a pipe and a file that fails when read,
// ends with exit status 2 and a message naming the path, never with an abort or a hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
struct TRun {
  int status = -1;  // exit status, or 128 + the signal, or -1 when it had to be killed
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs dztool with `args`, its output in files of `folder`; killed and reaped when it
// takes longer than 20 seconds.
TRun RunDztool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> all = {DZTOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = folder + "/out", err = folder + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  TRun run;
  if (spawned != 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.err = "(killed: it did not end)";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

std::string Noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return bytes;
}

class DztoolBadInput : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "dztool-bad-" + std::to_string(getpid());
    std::filesystem::create_directories(folder_ + "/a folder");
    std::ofstream(folder_ + "/empty");
    std::ofstream(folder_ + "/noise", std::ios::binary) << Noise(4096, 11);
    std::ofstream(folder_ + "/damaged", std::ios::binary) << std::string("\x7F" "ELF\x02\x01\x01", 7) << Noise(4096, 12);
    ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0600), 0);
    std::ofstream(folder_ + "/good.ini") << "[Options]\nMailServer=smtp.farmacia.pt\n";
    std::filesystem::copy_file("/bin/true", folder_ + "/program");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(DztoolBadInput, EverySubcommandRefusesAPathItCannotUse) {
  // The file that stands for an unreadable one: readable as root too, but every read fails.
  const std::string failsWhenRead = "/proc/self/mem";
  const std::vector<std::string> bad = {folder_ + "/a folder", folder_ + "/missing", folder_ + "/empty", folder_ + "/noise",
                                        folder_ + "/damaged",  folder_ + "/pipe",    failsWhenRead};
  struct Command {
    std::vector<std::string> args;  // "{}" is replaced by the bad path
    std::vector<std::string> validFor;  // paths whose content is fine for this command
  };
  const std::string program = folder_ + "/program", ini = folder_ + "/good.ini";
  const Command commands[] = {
      {{"disasm", "--file", "{}"}, {folder_ + "/noise", folder_ + "/damaged"}},  // any bytes disassemble
      {{"disasm", "--bits", "64", "--file", "{}"}, {folder_ + "/noise", folder_ + "/damaged"}},
      {{"options", "--dump", "{}"}, {}},
      {{"embed", "--options", "{}", program}, {}},
      {{"embed", "--options", ini, "{}"}, {}},
      {{"log", "{}"}, {}},
      {{"log", "--xml", "{}"}, {}},
      {{"listen", "{}"}, {}},
  };
  for (const Command& command : commands) {
    for (const std::string& path : bad) {
      std::vector<std::string> args = command.args;
      std::string shown;
      for (std::string& a : args) {
        if (a == "{}") a = path;
        shown += " " + a;
      }
      const TRun run = RunDztool(args, folder_);
      const bool valid = std::find(command.validFor.begin(), command.validFor.end(), path) != command.validFor.end();
      if (valid) {
        EXPECT_EQ(run.status, 0) << "dztool" << shown << "\n" << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 2) << "dztool" << shown << "\n" << run.err;
      EXPECT_NE(run.err.find("dztool"), std::string::npos) << "dztool" << shown << ": " << run.err;
      EXPECT_NE(run.err.find(path), std::string::npos) << "dztool" << shown << ": the message does not name the path\n"
                                                       << run.err;
      EXPECT_NE(run.err.find("usage:"), std::string::npos) << "dztool" << shown << ": " << run.err;
      EXPECT_EQ(run.out, "") << "dztool" << shown;
    }
  }
  // Nothing was written into the program by a refused embed.
  EXPECT_EQ(Slurp(program), Slurp("/bin/true"));
}

TEST_F(DztoolBadInput, ALogWithoutReportsSaysSo) {
  for (const std::string& name : {"empty", "noise"}) {
    for (const bool xml : {false, true}) {
      std::vector<std::string> args = {"log", folder_ + "/" + name};
      if (xml) args.insert(args.begin() + 1, "--xml");
      const TRun run = RunDztool(args, folder_);
      EXPECT_EQ(run.status, 2) << name << (xml ? " --xml" : "");
      EXPECT_NE(run.err.find("no reports"), std::string::npos) << name << ": " << run.err;
      EXPECT_EQ(run.out, "") << name;
    }
  }
}
}  // namespace
