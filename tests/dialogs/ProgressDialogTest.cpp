// The send progress window: where it goes and how it looks for each kind, and the
// channel that feeds it: the painted answer, every change shown as sent, and each way it
// ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "DialogTestSupport.h"
#include "dialogs/DialogBitmaps.h"
#include "dialogs/ProgressDialog.h"

namespace {

using dz::TDialogProgress;
using dz::TProgressEnd;

// The work area is fixed at (100, 50, 800 x 600) so the expected positions can be computed.
// Passing false for ownColours explicitly clears that option bit.
dz::TDialogRequest ProgressRequest(bool modal, bool ownColours = false) {
  dz::TDialogRequest request;
  request.Window = dz::TDialogWindow::Progress;
  request.ProgressModal = modal;
  request.WorkLeft = 100;
  request.WorkTop = 50;
  request.WorkWidth = 800;
  request.WorkHeight = 600;
  dztest::SetOption(request, dz::OptOwnColours, ownColours);
  return request;
}

TEST(ProgressDialog, PlacedAndCaptionedByItsKind) {
  const struct {
    const char* name;
    bool modal, ownColours;
    int captionHeight;
    QPoint at;  // in the work area (100, 50, 800 x 600)
    bool tool, frameless;
  } cases[] = {
      {"modal: centred", true, false, 18, {100 + (800 - 336) / 2, 50 + (600 - 100) / 2}, false, false},
      {"modal, own colours: centred", true, true, 18, {332, 300}, true, true},
      {"corner: bottom-right", false, false, 18, {100 + 800 - 336, 50 + 600 - 100}, true, false},
      {"corner, own colours", false, true, 18, {564, 550}, true, true},
      {"corner, taller caption: still flush", false, false, 24, {564, 550 - 6}, true, false},
  };
  // The window is 336 x 100 with an 18-pixel caption. Modal is centred: (800 - 336) / 2 + 100 =
  // 332 and (600 - 100) / 2 + 50 = 300. Otherwise it sits bottom-right: 100 + 800 - 336 = 564 and
  // 50 + 600 - 100 = 550. A 24-pixel caption makes the window 6 higher, so it moves up 6 to stay
  // flush.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::TDialogEnvironment environment;
    environment.Metrics.CaptionHeight = c.captionHeight;
    dz::TProgressDialog d(ProgressRequest(c.modal, c.ownColours), environment);
    EXPECT_EQ(d.pos(), c.at);
    EXPECT_EQ(d.Layout().Outer, QSize(336, 100 + c.captionHeight - 18));
    EXPECT_EQ(d.windowType() == Qt::Tool, c.tool) << "a small caption";
    EXPECT_EQ(d.windowFlags().testFlag(Qt::FramelessWindowHint), c.frameless) << "the painted caption";
    EXPECT_EQ(d.isModal(), c.modal);
    EXPECT_EQ(d.windowTitle(), "Send.");
    EXPECT_EQ(d.StatusLabel()->text(), "...");
    EXPECT_EQ(d.Bar()->value(), 0);
    EXPECT_EQ(d.Bar()->minimum(), 0);
    EXPECT_EQ(d.Bar()->maximum(), 100);
    // With the painted caption, client coordinates begin after the 3-pixel frame and the caption,
    // so the layout's rectangles shift by (3, 3 + caption height). Otherwise they are used
    // unchanged.
    const QPoint client = c.frameless ? QPoint(3, 3 + c.captionHeight) : QPoint(0, 0);
    EXPECT_EQ(d.StatusLabel()->geometry(), d.Layout().StatusRect.translated(client));
    EXPECT_EQ(d.Bar()->geometry(), d.Layout().BarRect.translated(client));
    EXPECT_TRUE(QRect(client, d.Layout().Client).contains(d.Bar()->geometry())) << "the bar is inside the window";
    // 8 pixels of margin plus the 32-pixel picture.
    EXPECT_GE(d.StatusLabel()->x(), client.x() + 8 + 32) << "the status is right of the picture";
  }
}

TEST(ProgressDialog, TheCaptionAndOwnColoursAndThePictureDrawnTransparently) {
  auto request = ProgressRequest(true, true);
  request.Texts = dztest::ShortTexts();
  request.Texts[dz::TextSendCaption] = "Sending";
  dztest::SetOption(request, dz::OptStayOnTop);
  dz::TProgressDialog d(request);
  EXPECT_EQ(d.windowTitle(), "Sending");
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  // Own colours set the window background to (212, 208, 200). The key-coloured pixels of the
  // envelope must show that background through.
  EXPECT_EQ(d.palette().color(QPalette::Window), QColor(212, 208, 200));
  QImage picture(d.size(), QImage::Format_RGB32);
  d.render(&picture);
  const QPoint at(3 + 8, 3 + 18 + 8);  // (8, 8) in the client area, below the painted caption
  const QImage& send = dz::DialogBitmap(dz::TDialogBitmap::Send);
  EXPECT_EQ(QColor(picture.pixel(at)), QColor(212, 208, 200)) << "the key colour shows the background";
  // Pixel (20, 13) of the picture differs from its key corner, as the next line checks. It must
  // appear in the window exactly as in the bitmap.
  EXPECT_EQ(picture.pixel(at + QPoint(20, 13)), send.pixel(20, 13)) << "the envelope";
  EXPECT_NE(QColor(send.pixel(20, 13)), QColor(send.pixel(0, 0)));
}

// A progress window on one end of a socket pair; the test is the reporter on the other.
class ProgressSessionTest : public testing::Test {
 protected:
  // Index 0 is the reporter's end, used by the test; index 1 is handed to the window.
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0); }
  // A case that ends the reporter closes pair_[0] and sets it to -1, so it is closed here only
  // while still open.
  void TearDown() override {
    if (pair_[0] >= 0) close(pair_[0]);
    close(pair_[1]);
  }
  void Send(const TDialogProgress& change) { ASSERT_TRUE(dz::WriteDialogFrame(pair_[0], dz::EncodeDialogProgress(change))); }
  bool Readable() {
    // A zero timeout makes poll return at once, so this only checks whether data is already
    // waiting.
    pollfd p{pair_[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // The window's answer, read once it has come (the window's own loop sends it).
  std::optional<dz::TDialogReply> Answer() {
    // The test waits up to 5 s, spinning events so the window's loop can run, then reads one frame
    // with a 1 s limit. Anything that isn't a reply counts as no answer.
    if (!QTest::qWaitFor([this] { return Readable(); }, 5000)) return std::nullopt;
    std::string body;
    if (!dz::ReadDialogFrame(pair_[0], body, 1000)) return std::nullopt;
    const auto message = dz::DecodeDialogMessage(body);
    if (!message || message->Kind != dz::TDialogMessageKind::Reply) return std::nullopt;
    return message->Reply;
  }
  int pair_[2] = {-1, -1};
};

TEST_F(ProgressSessionTest, ShowsEveryChangeAsSentAndEndsOnTheCloseFlag) {
  dz::TProgressSession session(ProgressRequest(true), pair_[1], dztest::FastEnvironment());
  // This change is already queued in the socket before Start, so the session must pick up what
  // arrived before it began.
  Send({true, "Connecting with server...", -1, false});  // sent before the window is up
  session.Start();
  const auto answer = Answer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->DialogPainted);
  EXPECT_FALSE(answer->DialogUnavailable);
  EXPECT_TRUE(session.Dialog().isVisible());

  // The status changes only when the first field is set, and a position of -1 leaves the bar
  // alone. A lower position moves the bar back, 150 is clamped to 100, and an empty status clears
  // the label.
  const struct {
    const char* name;
    TDialogProgress change;
    const char* status;
    int position;
  } steps[] = {
      {"a status alone", {true, "Message 1/2: Sending message...", -1, false}, "Message 1/2: Sending message...", 0},
      {"a position alone", {false, "ignored", 60, false}, "Message 1/2: Sending message...", 60},
      {"a position going back", {false, {}, 20, false}, "Message 1/2: Sending message...", 20},
      {"both, the position past the end", {true, "Message sent.", 150, false}, "Message sent.", 100},
      {"an empty status", {true, "", -1, false}, "", 100},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    Send(s.change);
    QTRY_COMPARE_WITH_TIMEOUT(session.Dialog().StatusLabel()->text(), QString::fromUtf8(s.status), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(session.Dialog().Bar()->value(), s.position, 2000);
  }
  // Several changes at once, then the end: all are shown, the last one last.
  std::string burst;
  for (int p : {31, 32, 33}) burst += dz::EncodeDialogProgress({false, {}, p, false});
  burst += dz::EncodeDialogProgress({true, "Disconnected.", -1, true});
  // All four encoded changes go out in one WriteDialogFrame call. The session must apply each in
  // order, ending at 33 with the closing status, before acting on the close flag.
  ASSERT_TRUE(dz::WriteDialogFrame(pair_[0], burst));
  QTRY_VERIFY_WITH_TIMEOUT(session.End() != TProgressEnd::Running, 2000);
  EXPECT_EQ(session.End(), TProgressEnd::Closed);
  EXPECT_EQ(session.Dialog().Bar()->value(), 33);
  EXPECT_EQ(session.Dialog().StatusLabel()->text(), "Disconnected.");
  EXPECT_FALSE(session.Dialog().isVisible());
}

// The channel ends in three ways: the reporter closes its end, a partial message is followed by a
// close, or nothing arrives within idleLimitMs. The idle limit is 400 ms for the last case and
// 60000 for the others, so only the last case can time out.
TEST_F(ProgressSessionTest, EndsWhenTheReporterGoesAwayOrFallsSilent) {
  const struct {
    const char* name;
    std::function<void(int& reporterEnd)> reporter;
    int idleLimitMs;
    TProgressEnd end;
  } cases[] = {
      {"the reporter's end closed", [](int& end) { close(std::exchange(end, -1)); }, 60000, TProgressEnd::ChannelEnded},
      {"a message broken off, then the end",
       [](int& end) {
         ASSERT_EQ(write(end, "\x40\0\0\0\x05", 5), 5);
         close(std::exchange(end, -1));
       },
       60000, TProgressEnd::ChannelEnded},
      {"silence past the idle limit", [](int&) {}, 400, TProgressEnd::Idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A previous case closed the reporter's end, so the other end is closed too and a fresh pair
    // is made.
    if (pair_[0] < 0) {
      close(pair_[1]);
      SetUp();
    }
    dz::TProgressSession session(ProgressRequest(false), pair_[1], dztest::FastEnvironment(), c.idleLimitMs);
    session.Start();
    ASSERT_TRUE(Answer());
    // A message of another kind, or none at all, is passed over.
    ASSERT_TRUE(dz::WriteDialogFrame(pair_[0], dz::EncodeDialogEvent({dz::TDialogEventKind::CustomButton, true}, true)));
    ASSERT_TRUE(dz::WriteDialogFrame(pair_[0], std::string("\x03\0\0\0xyz", 7)));
    Send({false, {}, 45, false});
    // The bar reaching 45 shows that the two preceding frames were skipped without ending the
    // session.
    QTRY_COMPARE_WITH_TIMEOUT(session.Dialog().Bar()->value(), 45, 2000);
    // pair_[0] is passed by reference, so closing through std::exchange leaves -1 there for
    // TearDown and the next loop turn.
    c.reporter(pair_[0]);
    QTRY_VERIFY_WITH_TIMEOUT(session.End() != TProgressEnd::Running, 3000);
    EXPECT_EQ(session.End(), c.end);
    EXPECT_FALSE(session.Dialog().isVisible());
  }
}

TEST_F(ProgressSessionTest, AWindowNeverPaintedAnswersThatItIsUnavailable) {
  // The paint check waits 50 ms against a 1000 ms tick, so it fails quickly while the blocker
  // swallows every paint.
  dz::TProgressSession session(ProgressRequest(true), pair_[1], dztest::FastEnvironment(1000, 50));
  dztest::TPaintBlocker blocker(&session.Dialog());
  session.Start();
  const auto answer = Answer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->DialogPainted);
  EXPECT_TRUE(answer->DialogUnavailable);
  // The answer reports the window unavailable first. Afterwards the session ends as NotPainted
  // with the window hidden.
  QTRY_COMPARE_WITH_TIMEOUT(session.End(), TProgressEnd::NotPainted, 2000);
  EXPECT_FALSE(session.Dialog().isVisible());
}

TEST_F(ProgressSessionTest, RunProgressWindowReturnsOnceTheReporterClosesIt) {
  // Everything is queued before the window's loop runs: the loop still shows it and ends.
  Send({true, "Sending message...", 70, false});
  Send({false, {}, -1, true});
  // The call returns only if the window's loop reaches the closing change on its own. It then
  // returns 0.
  EXPECT_EQ(dz::RunProgressWindow(ProgressRequest(false), pair_[1], dztest::FastEnvironment()), 0);
}

}  // namespace
