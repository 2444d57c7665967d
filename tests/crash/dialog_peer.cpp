// A dialog helper that follows a script instead of showing windows, for the reporter's
// side of the channel: it answers (as a user who typed an address, or followed the link
// to the detailed dialog), asks for an event first, is never painted, dies, hangs,
// talks nonsense, shows nothing but a plain message box or dies on a steps request, as
// DZ_PEER_MODE says.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/protocol/DialogProtocol.h"

using namespace dz;

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--channel") != 0) return 2;
  const int channel = std::atoi(argv[2]);
  const char* m = std::getenv("DZ_PEER_MODE");
  const std::string mode = m ? m : "reply";
  std::string body;
  if (!ReadDialogFrame(channel, body, 5000)) return 3;
  const auto request = DecodeDialogMessage(body);
  if (!request || request->Kind != TDialogMessageKind::Request) return 4;
  if (mode == "die") std::abort();
  // Shows only a plain message box, one that carries no report: dies on anything else.
  if (mode == "plain-only" &&
      (request->Request.Window != TDialogWindow::MessageBox || !request->Request.FullText.empty()))
    std::abort();
  if (mode == "no-steps" && request->Request.Window == TDialogWindow::StepsRequest) std::abort();
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "garbage") return WriteDialogFrame(channel, std::string("\x03\0\0\0xyz", 7)) ? 0 : 5;
  TDialogReply reply;
  reply.DialogPainted = true;
  reply.SendChosen = request->Request.SendChosen;
  reply.UserStepsText = request->Request.ExceptionMessage;  // shows the request arrived whole
  if (mode == "unpainted") reply.DialogPainted = false;
  if (mode == "handover") reply.NextWindow = TDialogWindow::Detailed;
  if (mode == "mail") {
    reply.MailSender = "  user@example.org ";
    reply.ExitRequested = true;
    reply.SendChosen = false;
  }
  if (mode == "event") {
    WriteDialogFrame(channel, EncodeDialogEvent({TDialogEventKind::CustomButton, false}, false));
    if (!ReadDialogFrame(channel, body, 5000)) return 6;
    const auto answer = DecodeDialogMessage(body);
    if (!answer || answer->Kind != TDialogMessageKind::EventAnswer) return 7;
    reply.ExitRequested = answer->Event.Flag;  // the event's answer comes back in the reply
  }
  return WriteDialogFrame(channel, EncodeDialogReply(reply)) ? 0 : 8;
}
