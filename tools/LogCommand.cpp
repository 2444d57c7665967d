/*
 * Shows the reports stored in a log file, either as one summary line each or as the log's XML. The
 * file is read once with ReadToolFile so that an unreadable path is refused by name. It is then
 * opened as a TLogFile. A log without reports is refused, with a message that tells a blank file
 * apart from one that is not a log. The password is set before listing or converting.
 */
#include "LogCommand.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ToolFiles.h"
#include "log/LogFile.h"

using namespace dz;

namespace {
const char* const LogUsage =
    "usage: dztool log FILE.dzl [--xml] [--password P]\n"
    "  lists the stored reports, oldest first: ID=... Count=... Date=... Type=... Message=...\n"
    "  --xml writes the log's XML form to standard output instead; --password P deciphers\n"
    "  enciphered names in its call stacks\n";

// One line: the value's line breaks shown as spaces.
std::string OneLine(const std::string& text) {
  // A CR LF pair becomes a single space, and a lone CR or LF becomes one space each. Example:
  // "a\r\nb\nc" gives "a b c".
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  return line;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "dztool: %s\n%s", message.c_str(), LogUsage);
  return 2;
}

void List(const TLogFile& log) {
  for (int i = 0; i < log.ReportCount(); ++i) {
    // Fields are read by code and report index; an empty count is shown as 1.
    const std::string count = log.ReadField("2.8", i);
    std::printf("ID=%s Count=%s Date=%s Type=%s Message=%s\n", log.ReadField("2.7", i).c_str(),
                count.empty() ? "1" : count.c_str(), OneLine(log.ReadField("2.1", i)).c_str(),
                OneLine(log.ReadField("2.5", i)).c_str(), OneLine(log.ReadField("2.6", i)).c_str());
  }
}
}  // namespace

int LogCommand(int argc, char** argv) {
  std::string file, password;
  bool xml = false;
  for (int i = 2; i < argc; ++i) {
    // Options may come before or after the file; a second bare argument is refused.
    if (std::strcmp(argv[i], "--xml") == 0) xml = true;
    else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) password = argv[++i];
    else if (argv[i][0] == '-') return Usage(std::string("unknown or incomplete option ") + argv[i]);
    else if (file.empty()) file = argv[i];
    else return Usage("log takes one file");
  }
  if (file.empty()) return Usage("log takes one file");
  // Read once here so that a folder, a pipe or a failing file is refused by name.
  std::string bytes, error;
  if (!ReadToolFile(file, bytes, error)) return Usage(error);
  try {
    TLogFile log(file, true);
    if (log.ReportCount() == 0)
      return Usage(file + (IsBlankText(bytes) ? " is empty: it holds no reports" : " holds no reports: it is not a log file"));
    log.NamesPassword = password;
    // The XML is followed by CR LF, not just a newline.
    if (xml) std::printf("%s\r\n", log.LogToXml().c_str());
    else List(log);
  } catch (const std::exception& e) {
    // Any exception from opening, reading or converting the log is reported with the file name and
    // status 2.
    return Usage(file + ": " + e.what());
  }
  return 0;
}
