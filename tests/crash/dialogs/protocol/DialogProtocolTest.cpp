// The messages between the crash reporter and its dialog helper: every field survives
// the trip, a damaged or foreign frame is refused, and reading a socket is bounded.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "dialogs/protocol/DialogProtocol.h"

using namespace dz;

namespace {
// Sets many fields away from their defaults so that a field the codec drops or shortens shows up
// as an inequality after the round trip. It includes an empty text among the Texts, a string with
// a zero byte inside, CR/LF text, a negative WorkLeft, a window id wider than 32 bits and a
// 100000-byte FullText.
TDialogRequest FullRequest() {
  TDialogRequest q;
  q.Window = TDialogWindow::Classic;
  q.ForcedDetailed = q.Beep = q.SendChosen = q.ScreenshotChosen = q.Duplicate = true;
  q.FailureCount = 4;
  q.DialogOptionBits = 0x2A5;
  q.MailDelivery = q.MailClientDelivery = q.WebDelivery = q.AttachScreenshot = q.LogUserSteps = true;
  q.ModulesAndProcessesSections = q.AssemblerAndCpuSections = true;
  q.ExitButtonAction = 2;
  q.ErrorsBeforeExitButton = 3;
  q.DialogAutoCloseSeconds = 5;
  q.FirstDetailsPage = 1;
  q.SupportPageAddress = "https://example.org/support";
  q.UserStepsText = "clicked\r\nthen typed";
  q.Texts = {"", "Error.", "", "Error occurred", std::string("with\0zero", 9)};
  q.ExceptionMessage = "Access violation at address 0";
  q.GeneralText = "General";
  q.CallStackText = "Call Stack";
  q.ModulesText = "Modules";
  q.ProcessesText = "Processes";
  q.AssemblerText = "Assembler";
  q.CpuText = "CPU";
  // This text makes the encoded request large enough that the socket test's writer must wait for
  // the reader to drain the buffer.
  q.FullText = std::string(100000, 'x');
  q.WorkLeft = -1920;
  q.WorkTop = 24;
  q.WorkWidth = 1920;
  q.WorkHeight = 1056;
  q.WindowIds = {0x3a00007ull, 0xffffffffffull};
  q.SettingsPath = "/home/u/.config/DidaziZez/DidaziZez.ini";
  q.ScreenshotActiveWindowOnly = true;
  q.ClipboardText = "report\r\n";
  q.CallStackRows = {{{}, "*Exception Thread: ID=7", true, 3, -1, 0, 0},
                     {{"00401000", "corrigelotes", "Unit1.pas", "TForm1", "Click", "42[3]"}, "", false, 0, 3, 0x400000, 0}};
  q.ModuleRows = {{{"00400000", "corrigelotes"}, "", false, 0, 2, 0, 0}};
  q.ProcessRows = {{{"1", "init"}, "", false, 0, 2, 0, 0}};
  q.DevelopmentEnvironmentId = 4242;
  q.GeneralRtf = "{\\rtf1 general}";
  q.AssemblerRtf = "{\\rtf1 assembler}";
  q.CpuRtf = "{\\rtf1 cpu}";
  q.ProgressModal = true;
  q.Information = true;
  return q;
}

// Drops the four bytes in front of the body, the same bytes ReadDialogFrame strips; the socket
// test checks that the body equals frame.substr(4). What is left is what DecodeDialogMessage
// expects.
std::string Body(const std::string& frame) { return frame.substr(4); }

TEST(DialogProtocol, EveryMessageSurvivesTheTrip) {
  const TDialogRequest request = FullRequest();
  auto m = DecodeDialogMessage(Body(EncodeDialogRequest(request)));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Kind, TDialogMessageKind::Request);
  EXPECT_EQ(m->Request, request);

  TDialogReply reply;
  reply.NextWindow = TDialogWindow::Detailed;
  reply.SendChosen = reply.CopyChosen = reply.DialogCancelled = reply.DialogPainted = reply.SendReportChecked = true;
  reply.MailSender = "user@example.org";
  reply.UserStepsText = "steps";
  reply.Screenshot = std::string("\x89PNG\r\n\x1a\n", 8);
  m = DecodeDialogMessage(Body(EncodeDialogReply(reply)));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Kind, TDialogMessageKind::Reply);
  EXPECT_EQ(m->Reply, reply);

  // One encoder makes both events and event answers: the bool picks the kind. Both kinds are
  // checked with Flag set to true.
  for (const bool answer : {false, true}) {
    m = DecodeDialogMessage(Body(EncodeDialogEvent({TDialogEventKind::ExitAction, true}, answer)));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Kind, answer ? TDialogMessageKind::EventAnswer : TDialogMessageKind::Event);
    EXPECT_EQ(m->Event.Kind, TDialogEventKind::ExitAction);
    EXPECT_TRUE(m->Event.Flag);
  }

  // The send progress window's changes: a status alone (an empty one too), a position
  // alone, both, and the end.
  const TDialogProgress progresses[] = {{true, "Connecting with server...", -1, false},
                                        {true, "", -1, false},
                                        {false, "", 37, false},
                                        {true, std::string("Message 1/2: \xe4\0x", 16), 100, false},
                                        {false, "", -1, true}};
  for (const TDialogProgress& progress : progresses) {
    m = DecodeDialogMessage(Body(EncodeDialogProgress(progress)));
    ASSERT_TRUE(m) << progress.Status;
    EXPECT_EQ(m->Kind, TDialogMessageKind::Progress);
    EXPECT_EQ(m->Progress, progress);
  }
}

// A truncated body must be refused at several cuts: empty, inside the header, early in the fields,
// and one byte short of the end. A body with one extra byte after its last field must be refused
// too.
TEST(DialogProtocol, DamagedOrForeignBodiesAreRefused) {
  const std::string body = Body(EncodeDialogRequest(FullRequest()));
  for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(40), body.size() - 1})
    EXPECT_FALSE(DecodeDialogMessage(body.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(DecodeDialogMessage(body + "x")) << "bytes after the last field";
  const std::string progress = Body(EncodeDialogProgress({true, "Sending message...", 50, false}));
  // The progress body is short, so every prefix is tried, including the empty one.
  for (std::size_t cut = 0; cut < progress.size(); ++cut)
    EXPECT_FALSE(DecodeDialogMessage(progress.substr(0, cut))) << "progress cut at " << cut;
  std::string longStatus = progress;
  longStatus[6] = static_cast<char>(0xFF);  // a status length far past the body's end
  EXPECT_FALSE(DecodeDialogMessage(longStatus));
  std::string other = body;
  // As this test treats the body, byte 0 holds the message kind and byte 1 the protocol version.
  // Changing either one must make decoding fail.
  other[1] = static_cast<char>(DialogProtocolVersion + 1);
  EXPECT_FALSE(DecodeDialogMessage(other)) << "another protocol version";
  std::string unknown = body;
  unknown[0] = 9;
  EXPECT_FALSE(DecodeDialogMessage(unknown)) << "an unknown kind";
}

TEST(DialogProtocol, FramesCrossASocketAndReadsAreBounded) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string frame = EncodeDialogRequest(FullRequest());  // larger than a socket buffer
  std::string body;
  // The frame is larger than the socket buffer, so a write with no reader would block. The child
  // writes while the parent reads, and both can finish.
  pid_t writer = fork();
  if (writer == 0) {
    _exit(WriteDialogFrame(pair[0], frame) ? 0 : 1);
  }
  ASSERT_TRUE(ReadDialogFrame(pair[1], body, 5000));
  EXPECT_EQ(body, frame.substr(4));
  int status = 0;
  waitpid(writer, &status, 0);

  // Nothing comes: the read gives up after its bound.
  const auto start = std::chrono::steady_clock::now();
  // The bound is 100 ms. The test allows up to 3 s, so a slow timer still passes, but a read that
  // blocks forever does not.
  EXPECT_FALSE(ReadDialogFrame(pair[1], body, 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A length beyond the limit is refused without reading on.
  const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  // Whichever byte order the four bytes are read in, the length is over two billion.
  ASSERT_EQ(write(pair[0], huge, 4), 4);
  EXPECT_FALSE(ReadDialogFrame(pair[1], body, 1000));
  // The other end closed: end of stream, at once.
  close(pair[0]);
  // The bound here is -1. The call returns only because end of stream ends the read.
  EXPECT_FALSE(ReadDialogFrame(pair[1], body, -1));
  EXPECT_FALSE(WriteDialogFrame(pair[1], frame)) << "writing to a closed peer fails without a signal";
  close(pair[1]);
}

TEST(DialogProtocol, AReadBoundHoldsForTheWholeFrameHoweverItTrickles) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string frame = EncodeDialogEvent({TDialogEventKind::CustomButton, true}, false);
  pid_t writer = fork();
  if (writer == 0) {
    // A byte every 100 ms: each piece comes well within the bound, the frame does not.
    close(pair[1]);
    for (const char byte : frame) {
      if (send(pair[0], &byte, 1, MSG_NOSIGNAL) != 1) _exit(0);
      usleep(100000);
    }
    _exit(0);
  }
  close(pair[0]);
  // Each byte takes 100 ms, so a frame of 10 bytes needs 1000 ms, more than three 300 ms bounds
  // (900 ms).
  ASSERT_GT(frame.size() * 100, 3 * 300u) << "the frame takes several bounds to trickle in";
  std::string body;
  // The 300 ms bound must cover the whole frame, not restart with each byte that arrives.
  EXPECT_FALSE(ReadDialogFrame(pair[1], body, 300));
  // Closing the reader makes the child's next send fail (MSG_NOSIGNAL keeps this from raising a
  // signal), so waitpid does not wait for the full trickle.
  close(pair[1]);
  int status = 0;
  waitpid(writer, &status, 0);
}

TEST(DialogProtocol, ABoundedWriteGivesUpOnAPeerThatStoppedReading) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string frame = EncodeDialogProgress({true, std::string(4096, 's'), 1, false});
  const auto start = std::chrono::steady_clock::now();
  bool written = true;
  // Nothing reads pair[1]. Each frame is over 4 KiB, so the buffer fills long before 10000 writes.
  // The first write that cannot finish within 200 ms returns false and ends the loop.
  for (int i = 0; i < 10000 && written; ++i) written = WriteDialogFrame(pair[0], frame, 200);
  EXPECT_FALSE(written) << "the peer's buffer fills and the write stops waiting";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(pair[0]);
  close(pair[1]);
}
}  // namespace
