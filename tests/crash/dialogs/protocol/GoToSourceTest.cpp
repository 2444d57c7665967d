// The go-to-source request: its 376-byte record, the datagram to a listener in the
// abstract namespace, nothing when nobody listens, and `dztool listen` printing it
// escaped and only when it comes from a process of the listener's own user.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "dialogs/protocol/GoToSource.h"

using namespace dz;

namespace {
// A listener of its own, like a development environment's.
class Listener {
 public:
  explicit Listener(std::uint32_t id) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address;
    const socklen_t length = GoToSourceAddress(id, address);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~Listener() { close(fd_); }
  bool Bound() const { return bound_; }
  std::string Receive() {
    std::string bytes(1000, '\0');
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    return n > 0 ? bytes.substr(0, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::uint32_t FreshId() { return 4000000000u + static_cast<std::uint32_t>(getpid()); }

TGoToSourceRecord Sample() {
  return {"Unit1.pas", "TForm1", "Button1Click", 42, 3, 0x00400000u, 7u};
}

TEST(GoToSource, TheRecordHasItsFixedLayout) {
  const std::string bytes = EncodeGoToSource(Sample());
  ASSERT_EQ(bytes.size(), 376u);
  EXPECT_EQ(bytes[0], '\0') << "the first text is always empty";
  EXPECT_STREQ(bytes.data() + 90, "Unit1.pas");
  EXPECT_STREQ(bytes.data() + 180, "TForm1");
  EXPECT_STREQ(bytes.data() + 270, "Button1Click");
  EXPECT_EQ(static_cast<unsigned char>(bytes[360]), 42);
  EXPECT_EQ(static_cast<unsigned char>(bytes[364]), 3);
  EXPECT_EQ(DecodeGoToSource(bytes), Sample());

  TGoToSourceRecord unknown = Sample();
  unknown.LineOffset = -1;
  unknown.Routine = std::string(200, 'r');
  const auto back = DecodeGoToSource(EncodeGoToSource(unknown));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->LineOffset, -1);
  EXPECT_EQ(back->Routine, std::string(89, 'r')) << "a long text keeps its terminating zero";
  EXPECT_FALSE(DecodeGoToSource(std::string(375, '\0')));
}

TEST(GoToSource, ReachesAListenerAndNothingHappensWithoutOne) {
  const std::uint32_t id = FreshId();
  EXPECT_FALSE(SendGoToSource(id, Sample())) << "no one listens yet";
  Listener listener(id);
  ASSERT_TRUE(listener.Bound());
  ASSERT_TRUE(SendGoToSource(id, Sample()));
  EXPECT_EQ(DecodeGoToSource(listener.Receive()), Sample());
}

// Sends `record` once `dztool listen` has bound its socket (it binds when it starts);
// false when it never did.
bool SendWhenBound(std::uint32_t id, const TGoToSourceRecord& record) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (SendGoToSource(id, record)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// `dztool listen ID --count 1` while `send` sends to it: the line it printed and, in
// `errors`, what it said on stderr.
std::string ListenOnce(std::uint32_t id, const std::function<bool()>& send, std::string& errors) {
  const std::string errorFile = testing::TempDir() + "dz-listen-" + std::to_string(id) + ".err";
  // Bounded: should no request arrive, the tool does not stay behind waiting.
  const std::string command =
      "timeout 20 " + std::string(DZTOOL) + " listen " + std::to_string(id) + " --count 1 2>" + errorFile;
  std::FILE* tool = popen(command.c_str(), "r");
  if (!tool) return "(not started)";
  const bool sent = send();
  char line[1024] = {};
  const bool printed = sent && std::fgets(line, sizeof line, tool) != nullptr;
  const int status = pclose(tool);
  std::ifstream in(errorFile);
  errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errorFile.c_str());
  if (!sent) return "(not sent)";
  return printed && status == 0 ? line : "(nothing printed, status " + std::to_string(status) + ")";
}

TEST(GoToSource, DztoolListenPrintsWhatArrivesWithControlCharactersEscaped) {
  TGoToSourceRecord hostile = Sample();
  hostile.Unit = "Unit\x1b]0;pwned\x07.pas";           // sets a terminal's title
  hostile.ClassName = "T\x1b[2J\x1b[1;1HForm\r\n";   // clears the screen
  hostile.Routine = "caf\xC3\xA9\xC2\x9B" "6n\x7F\xFF";  // 8-bit CSI, DEL, no UTF-8
  const struct {
    TGoToSourceRecord record;
    std::string line;
  } cases[] = {
      {Sample(), "Unit1.pas TForm1 Button1Click line 42 offset 3 module 4194304 7\n"},
      {hostile, "Unit\\x1b]0;pwned\\x07.pas T\\x1b[2J\\x1b[1;1HForm\\x0d\\x0a caf\xC3\xA9\\xc2\\x9b" "6n\\x7f\\xff "
                "line 42 offset 3 module 4194304 7\n"},
  };
  std::uint32_t id = FreshId() + 1;
  for (const auto& c : cases) {
    std::string errors;
    const std::uint32_t own = id++;
    EXPECT_EQ(ListenOnce(own, [&] { return SendWhenBound(own, c.record); }, errors), c.line) << errors;
  }
}

// A request from another user's process is dropped with a line on stderr; the tool
// goes on to print the next one, from its own user. Needs root to send as another user.
TEST(GoToSource, DztoolListenDropsRequestsOfOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  const std::uint32_t id = FreshId() + 10;
  TGoToSourceRecord foreign = Sample();
  foreign.Routine = "FromNobody";
  std::string errors;
  const std::string line = ListenOnce(
      id,
      [&] {
        // Made before the fork: the child only makes system calls.
        const std::string bytes = EncodeGoToSource(foreign);
        sockaddr_un address;
        const socklen_t length = GoToSourceAddress(id, address);
        const pid_t child = fork();
        if (child == 0) {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
          const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
          for (int attempt = 0; attempt < 200; ++attempt) {
            if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), length) > 0) _exit(0);
            const timespec step{0, 50'000'000};
            nanosleep(&step, nullptr);
          }
          _exit(1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        return SendGoToSource(id, Sample());
      },
      errors);
  EXPECT_EQ(line, "Unit1.pas TForm1 Button1Click line 42 offset 3 module 4194304 7\n") << errors;
  EXPECT_NE(errors.find("dropped a datagram from user 65534"), std::string::npos) << errors;
}

// The listener's own side: the kernel names each sender, and only the listener's user
// gets through.
TEST(GoToSource, TheListenerKnowsEachSender) {
  const std::uint32_t id = FreshId() + 20;
  const int socket = ListenForGoToSource(id);
  ASSERT_GE(socket, 0) << std::strerror(errno);
  ASSERT_TRUE(SendGoToSource(id, Sample()));
  const TGoToSourceReceipt own = ReceiveGoToSource(socket);
  EXPECT_EQ(own.Arrival, TGoToSourceArrival::Accepted);
  EXPECT_EQ(own.Record, Sample());
  EXPECT_EQ(own.SenderUid, getuid());
  EXPECT_EQ(own.SenderPid, getpid());

  const int sender = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address;
  const socklen_t length = GoToSourceAddress(id, address);
  ASSERT_EQ(sendto(sender, "short", 5, 0, reinterpret_cast<sockaddr*>(&address), length), 5);
  close(sender);
  const TGoToSourceReceipt wrong = ReceiveGoToSource(socket);
  EXPECT_EQ(wrong.Arrival, TGoToSourceArrival::NotARecord);
  EXPECT_EQ(wrong.Size, 5u);
  close(socket);
}
}  // namespace
