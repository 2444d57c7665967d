// The go-to-source request: its 376-byte record, the datagram to a listener in the
// abstract namespace, nothing when nobody listens, and `dztool listen` printing it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dialogs/protocol/GoToSource.h"

using namespace dz;

namespace {
// A listener of its own, like a development environment's.
class Listener {
 public:
  // Binds a datagram socket to the address GoToSourceAddress derives from `id`. Bound() stays
  // false if the bind fails, for example when another socket already holds that address.
  explicit Listener(std::uint32_t id) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address;
    const socklen_t length = GoToSourceAddress(id, address);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~Listener() { close(fd_); }
  bool Bound() const { return bound_; }
  // Waits up to 5 seconds. It returns an empty string on timeout or error, which DecodeGoToSource
  // then rejects. The 1000-byte buffer is larger than one 376-byte record.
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

// Adding the process id keeps the address distinct between test processes running at once. With
// pids below 2^22 the sum stays below 2^32.
std::uint32_t FreshId() { return 4000000000u + static_cast<std::uint32_t>(getpid()); }

TGoToSourceRecord Sample() {
  return {"Unit1.pas", "TForm1", "Button1Click", 42, 3, 0x00400000u, 7u};
}

TEST(GoToSource, TheRecordHasItsFixedLayout) {
  const std::string bytes = EncodeGoToSource(Sample());
  ASSERT_EQ(bytes.size(), 376u);
  // The texts start every 90 bytes (0, 90, 180, 270). Bytes 360 and 364 hold the low bytes of the
  // line and the offset.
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
  // A 200-character routine comes back as 89 characters, because the 90th byte of its field stays
  // zero.
  EXPECT_EQ(back->Routine, std::string(89, 'r')) << "a long text keeps its terminating zero";
  // One byte short of a full record, so decoding gives nothing.
  EXPECT_FALSE(DecodeGoToSource(std::string(375, '\0')));
}

TEST(GoToSource, ReachesAListenerAndNothingHappensWithoutOne) {
  const std::uint32_t id = FreshId();
  // Nothing is bound to this id yet, so the send reports failure instead of blocking.
  EXPECT_FALSE(SendGoToSource(id, Sample())) << "no one listens yet";
  Listener listener(id);
  ASSERT_TRUE(listener.Bound());
  ASSERT_TRUE(SendGoToSource(id, Sample()));
  EXPECT_EQ(DecodeGoToSource(listener.Receive()), Sample());
}

TEST(GoToSource, DztoolListenPrintsWhatArrives) {
  // Uses its own id, so a listener left from the other test cannot take this request.
  const std::uint32_t id = FreshId() + 1;
  // Bounded: should no request arrive, the tool does not stay behind waiting.
  const std::string command = "timeout 20 " + std::string(DZTOOL) + " listen " + std::to_string(id) + " --count 1 2>/dev/null";
  std::FILE* tool = popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  // The tool binds its socket when it starts: send until it takes one.
  bool sent = false;
  // Up to 100 tries, 50 ms apart, which gives the tool about five seconds to bind.
  for (int attempt = 0; attempt < 100 && !sent; ++attempt) {
    sent = SendGoToSource(id, Sample());
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(sent);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
  EXPECT_STREQ(line, "Unit1.pas TForm1 Button1Click line 42 offset 3 module 4194304 7\n");
  // An exit status of 0 shows the tool ended after one request because of --count 1, not by
  // `timeout`.
  EXPECT_EQ(pclose(tool), 0);
}
}  // namespace
