#include "LogCommand.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "LogFile.h"

namespace {
const char* const LogUsage =
    "usage: dztool log FILE.dzl\n"
    "  lists the stored reports, oldest first: ID=... Count=... Date=... Type=... Message=...\n";

// One line: the value's line breaks shown as spaces.
std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  return line;
}
}  // namespace

int LogCommand(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "dztool: log takes one file\n%s", LogUsage);
    return 2;
  }
  struct stat info{};
  if (::stat(argv[2], &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "dztool: cannot read %s\n%s", argv[2], LogUsage);
    return 2;
  }
  const TLogFile log(argv[2], true);
  for (int i = 0; i < log.ReportCount(); ++i) {
    const std::string count = log.ReadField("2.8", i);
    std::printf("ID=%s Count=%s Date=%s Type=%s Message=%s\n", log.ReadField("2.7", i).c_str(),
                count.empty() ? "1" : count.c_str(), OneLine(log.ReadField("2.1", i)).c_str(),
                OneLine(log.ReadField("2.5", i)).c_str(), OneLine(log.ReadField("2.6", i)).c_str());
  }
  return 0;
}
