/*
 * Prints the go-to-source datagrams that arrive on the socket named after a process id. The
 * arguments give the id and an optional count. The command then receives in a loop: Accepted sorts
 * each receipt, explaining dropped ones on stderr, and each accepted record is printed as one
 * stdout line. Every text field goes through Printable first, so bytes sent by another program
 * never reach the terminal unescaped. The loop ends after the count of accepted records, or on any
 * receive failure other than an interruption.
 */
#include "ListenCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/protocol/GoToSource.h"

using namespace dz;

namespace {
const char* const ListenUsage =
    "usage: dztool listen [ID] [--count N]\n"
    "  prints the go-to-source requests sent to the development environment with process\n"
    "  id ID (default 0), N of them (above 0) or until interrupted; requests from other\n"
    "  users' processes are dropped, and control characters are shown as \\xHH\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "dztool listen: %s\n%s", message.c_str(), ListenUsage);
  return 2;
}

// The length of the UTF-8 sequence at `at` when it is whole, minimal and no C1 control
// character (U+0080 to U+009F, which terminals may obey); 0 otherwise.
std::size_t PrintableSequence(const std::string& text, std::size_t at) {
  // `lead & (0x7F >> length)` keeps only the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for
  // 3, 0x07 for 4. Example: "é" is C3 A9, so the code is (0x03 << 6) | 0x29 = 0xE9, and the
  // sequence is accepted as 2 bytes.
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text is rejected, not read past the end.
  if (length == 0 || at + length > text.size()) return 0;
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  // A 2-byte sequence is always minimal because the C0 and C1 leads are never given length 2.
  const bool minimal = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
  // Surrogates and the C1 range are refused. Example: C2 85 decodes to 0x85, gets 0 and is escaped
  // byte by byte.
  const bool valid = minimal && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code <= 0x9F);
  return valid ? length : 0;
}

// A field as it may reach a terminal: a request may come from any program of the user,
// so control characters (escape sequences among them) and bytes that are no printable
// UTF-8 are shown as \xHH, never passed on raw.
std::string Printable(const std::string& text) {
  static const char Hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII, space through tilde, passes unchanged.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? PrintableSequence(text, i) : 0; length > 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 15];
      ++i;
    }
  }
  return out;
}

// Says on stderr why a datagram was dropped; true when it holds a request to print.
bool Accepted(const TGoToSourceReceipt& receipt) {
  // Any other arrival is reported as not being a request, giving its size; Failed is handled by
  // the caller before this is reached.
  switch (receipt.Arrival) {
    case TGoToSourceArrival::Accepted: return true;
    case TGoToSourceArrival::NoCredentials:
      std::fprintf(stderr, "dztool listen: dropped a datagram whose sender is unknown\n");
      return false;
    case TGoToSourceArrival::OtherUser:
      std::fprintf(stderr, "dztool listen: dropped a datagram from user %u (process %d), not ours\n",
                   static_cast<unsigned>(receipt.SenderUid), static_cast<int>(receipt.SenderPid));
      return false;
    default:
      std::fprintf(stderr, "dztool listen: a datagram of %zu bytes is no go-to-source request\n", receipt.Size);
      return false;
  }
}
}  // namespace

int ListenCommand(int argc, char** argv) {
  std::uint32_t id = 0;
  long count = -1;  // until interrupted
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    char* end = nullptr;
    // "--count" given last with no value falls to the id branch and is refused as not a process
    // id.
    if (a == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], &end, 10);
      // The *end check refuses trailing text; an empty value parses as 0 and is refused by the `<
      // 1` test.
      if (*end || count < 1) return Usage("--count needs a number above 0");
    } else {
      const unsigned long value = std::strtoul(a.c_str(), &end, 10);
      // An empty argument is refused explicitly, because strtoul would leave `end` on the
      // terminator and pass it. When several ids are given, the last one is used.
      if (a.empty() || *end) return Usage("not a process id: " + a);
      id = static_cast<std::uint32_t>(value);
    }
  }
  const std::string name = GoToSourceSocketName(id);
  const int fd = ListenForGoToSource(id);
  // The comma expression prints the reason and returns 1.
  if (fd < 0) return std::fprintf(stderr, "dztool listen: cannot listen on @%s: %s\n", name.c_str(), std::strerror(errno)), 1;
  std::fprintf(stderr, "dztool listen: waiting for go-to-source requests on @%s\n", name.c_str());
  for (long received = 0; count < 0 || received < count;) {
    const TGoToSourceReceipt receipt = ReceiveGoToSource(fd);
    // An interrupted receive is retried without counting it; errno is read just after
    // ReceiveGoToSource.
    if (receipt.Arrival == TGoToSourceArrival::Failed && errno == EINTR) continue;
    if (receipt.Arrival == TGoToSourceArrival::Failed) return std::fprintf(stderr, "dztool listen: %s\n", std::strerror(errno)), 1;
    if (!Accepted(receipt)) continue;
    const TGoToSourceRecord& record = receipt.Record;
    std::printf("%s %s %s line %d offset %d module %u %u\n", Printable(record.Unit).c_str(),
                Printable(record.ClassName).c_str(), Printable(record.Routine).c_str(), record.Line, record.LineOffset,
                record.ModuleId1, record.ModuleId2);
    // Flushing makes each line reach a pipe at once rather than when the buffer fills.
    std::fflush(stdout);
    // Only printed requests count towards --count; dropped datagrams do not.
    ++received;
  }
  close(fd);
  return 0;
}
