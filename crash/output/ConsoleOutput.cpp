/*
 * Builds the report a console program prints and writes it to a descriptor in the user's terminal
 * character set. WriteConsoleReport chains the helpers: the header text, the report and a line
 * break joined, each CR LF cut to LF, then converted from UTF-8 with iconv into the charset the
 * environment's locale names, then written whole. It throws when the write fails.
 */
#include "output/ConsoleOutput.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "output/DescriptorWrite.h"

namespace dz {

namespace {
bool IsUtf8Name(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "utf8") == 0;
}

std::string WithLinuxLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}
}  // namespace

std::string ConsoleReportText(const TVaviroModuleOptions& o, const std::string& report) {
  return WithLinuxLineEnds(o.GetText(4) + "\r\n\r\n" + report + "\r\n");
}

std::string TerminalCharset() {
  // The empty name reads the environment's locale variables rather than any locale the program set
  // for itself.
  locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!environment) return "ANSI_X3.4-1968";  // a locale the system lacks: the C locale's
  std::string charset = nl_langinfo_l(CODESET, environment);
  freelocale(environment);
  return charset;
}

std::string InCharset(const std::string& text, const std::string& charset) {
  if (IsUtf8Name(charset) || text.empty()) return text;
  // With "//TRANSLIT", iconv approximates characters the target set lacks before it gives up on
  // them.
  iconv_t cd = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
  // When no conversion is available, the text stays UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    // Keeps what was converted before iconv stopped; E2BIG only means the buffer is full, so the
    // loop goes on with an empty one.
    out.append(buffer, sizeof buffer - outLeft);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte that is no UTF-8, or a character the set cannot show at all.
      out += '?';
      ++in;
      --inLeft;
      // Skips the continuation bytes (10xxxxxx) after the bad byte, so one multi-byte character
      // gives a single "?": for "é" (C3 A9), C3 and A9 are both skipped.
      while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --inLeft;
      }
    }
  }
  iconv_close(cd);
  return out;
}

void WriteConsoleReport(const TVaviroModuleOptions& o, const std::string& report, int fd) {
  const std::string text = InCharset(ConsoleReportText(o, report), TerminalCharset());
  int error = 0;
  if (!WriteAllTo(fd, text, error))
    throw std::runtime_error(std::string("Cannot write the report to the standard error: ") + std::strerror(error));
}

}  // namespace dz
