// A dialog helper that never lets the reporter finish, as DZ_PEER_MODE says: "events"
// asks for one event after another (each answered at once) and replies only after 20
// seconds; "trickle" sends its reply one byte every quarter second.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "dialogs/protocol/DialogProtocol.h"

using namespace dz;

namespace {
constexpr auto GiveUpAfter = std::chrono::seconds(20);  // a reporter without a bound gets its reply then

int AskEvents(int channel, std::chrono::steady_clock::time_point start) {
  std::string body;
  while (std::chrono::steady_clock::now() - start < GiveUpAfter) {
    if (!WriteDialogFrame(channel, EncodeDialogEvent({TDialogEventKind::CustomButton, false}, false), 5000) ||
        !ReadDialogFrame(channel, body, 5000))
      return 0;  // the reporter stopped listening: what a bounded one does
    usleep(300000);
  }
  return WriteDialogFrame(channel, EncodeDialogReply(TDialogReply{}), 5000) ? 0 : 1;
}

int Trickle(int channel) {
  TDialogReply reply;
  reply.DialogPainted = true;
  for (const char byte : EncodeDialogReply(reply)) {
    if (send(channel, &byte, 1, MSG_NOSIGNAL) != 1) return 0;
    usleep(250000);
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--channel") != 0) return 2;
  const int channel = std::atoi(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  if (!ReadDialogFrame(channel, body, 5000)) return 3;
  const char* mode = std::getenv("DZ_PEER_MODE");
  return mode && std::strcmp(mode, "trickle") == 0 ? Trickle(channel) : AskEvents(channel, start);
}
