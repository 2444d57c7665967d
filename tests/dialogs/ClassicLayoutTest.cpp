// The classic dialog's rows for the combinations of what it shows, measured with fonts of
// known widths (message 6 px a character, bold 7, all 13 high; fixed 8 x 15).
#include <gtest/gtest.h>

#include <functional>

#include "DialogTestSupport.h"
#include "dialogs/ClassicDialogModel.h"

namespace {

using dz::TClassicDialogLayout;
using dz::TDialogRequest;
using dztest::SetOption;

// Sets the three things the send question needs: a mail delivery, send already chosen and the
// option that shows it. Several cases start from this and change one flag to show which one hides
// the question or the e-mail row.
void MailSend(TDialogRequest& r) {
  r.MailDelivery = true;
  r.SendChosen = true;
  SetOption(r, dz::OptShowSendOption);
}

// One expected layout: a null rectangle means the row must be hidden, any other rectangle is the
// row's exact place.
struct TLayoutCase {
  const char* name;
  std::function<void(TDialogRequest&)> configure;
  // Null rectangles are hidden rows.
  QRect exitBox, requestHeadline, requestText, linkLeadIn, link, stepsLabel, stepsBox, emailBox, emailLabel;
  // Empty skips the exit box's text check, as in every case without an exit box.
  QString exitText;
  // The top shared by the help, send and don't-send buttons.
  int buttonsY;
  bool help, send;
  QString dontSendCaption;
  // The don't-send button keeps its left edge at 325 in every case, so "&OK" at 75 ends at 400 and
  // "&Don't Send" at 80 ends at 405.
  int dontSendWidth;
  // In every row of the table this is buttonsY + 30.
  int clientHeight;
};

// Rows every case places the same way: message at y 59, one line; the send button is
// 17 characters + 20 wide, the don't-send position uses "Don't Send" (10 characters + 20).
const QRect Headline(8, 18, 356, 14);
// The headline's y of 18 is (51 - 14) / 2 rounded down, the same centring in a 51-pixel band that
// WrapsLongTextsIntoTallerRows checks with a 27-pixel headline.
const QRect Message(8, 59, 397, 14);

// Rows stack downward from the message: the buttons start 12 below the last text row (59 + 14 + 12
// = 85 with the message alone, 129 + 14 + 12 = 155 under the e-mail label) and 8 below the steps
// box (101 + 68 + 8 = 177). The e-mail box starts at x 50, right of its 42-pixel label at 8, which
// sits 4 lower than the box.
const TLayoutCase LayoutCases[] = {
    {"only the message", [](TDialogRequest&) {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"send question by mail, with the e-mail row", MailSend, {}, QRect(8, 83, 397, 14), QRect(8, 99, 397, 14), {}, {}, {},
     {}, QRect(50, 125, 355, 21), QRect(8, 129, 42, 14), {}, 155, false, true, "&Don't Send", 80, 185},
    {"a counted duplicate hides the send question",
     [](TDialogRequest& r) {
       MailSend(r);
       // Duplicate alone removes the send question and its e-mail row, even with everything
       // MailSend sets.
       r.Duplicate = true;
     },
     {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"the options can hide the send question",
     [](TDialogRequest& r) {
       MailSend(r);
       // Clearing the option that MailSend set is enough to hide the question.
       SetOption(r, dz::OptShowSendOption, false);
     },
     {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"no delivery, no send question",
     [](TDialogRequest& r) {
       // The same as MailSend without MailDelivery: with no way to deliver there is no send
       // question.
       r.SendChosen = true;
       SetOption(r, dz::OptShowSendOption);
     },
     {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"the user's mail program needs no address",
     [](TDialogRequest& r) {
       MailSend(r);
       // The mail program keeps the request rows but drops the e-mail row, so the buttons move up
       // 30, from 155 to 125.
       r.MailClientDelivery = true;
     },
     {}, QRect(8, 83, 397, 14), QRect(8, 99, 397, 14), {}, {}, {}, {}, {}, {}, {}, 125, false, true, "&Don't Send", 80,
     155},
    {"mail program and web delivery ask for the address",
     [](TDialogRequest& r) {
       MailSend(r);
       r.MailClientDelivery = true;
       // Adding web delivery to the mail program brings the e-mail row back at the same places as
       // plain mail.
       r.WebDelivery = true;
     },
     {}, QRect(8, 83, 397, 14), QRect(8, 99, 397, 14), {}, {}, {}, {}, QRect(50, 125, 355, 21), QRect(8, 129, 42, 14),
     {}, 155, false, true, "&Don't Send", 80, 185},
    {"send shown but not preset: OK instead of Don't Send",
     [](TDialogRequest& r) {
       // SendChosen stays false: the send button still shows, but the last button reads "&OK" at
       // width 75.
       r.WebDelivery = true;
       SetOption(r, dz::OptShowSendOption);
     },
     {}, QRect(8, 83, 397, 14), QRect(8, 99, 397, 14), {}, {}, {}, {}, QRect(50, 125, 355, 21), QRect(8, 129, 42, 14),
     {}, 155, false, true, "&OK", 75, 185},
    {"restart box after more failures than allowed",
     [](TDialogRequest& r) {
       r.ExitButtonAction = 2;
       r.FailureCount = 4;
       // Four failures against three allowed is more than the limit, so the exit box appears with
       // action 2's text.
       r.ErrorsBeforeExitButton = 3;
     },
     QRect(8, 83, 397, 14), {}, {}, {}, {}, {}, {}, {}, {}, "Restart.", 109, false, false, "&OK", 75, 139},
    {"terminate box",
     [](TDialogRequest& r) {
       r.ExitButtonAction = 1;
       r.FailureCount = 1;
       // Action 1 with one failure and none allowed shows the box with the other text.
       r.ErrorsBeforeExitButton = 0;
     },
     QRect(8, 83, 397, 14), {}, {}, {}, {}, {}, {}, {}, {}, "Terminate.", 109, false, false, "&OK", 75, 139},
    {"no exit box at the limit itself",
     [](TDialogRequest& r) {
       r.ExitButtonAction = 2;
       r.FailureCount = 3;
       // Equal counts do not show the box; the failures have to exceed the allowance.
       r.ErrorsBeforeExitButton = 3;
     },
     {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"no exit box without an exit action",
     [](TDialogRequest& r) {
       // Action 0 shows no box however many failures there are.
       r.ExitButtonAction = 0;
       r.FailureCount = 10;
     },
     {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 85, false, false, "&OK", 75, 115},
    {"details link after its trimmed lead-in", [](TDialogRequest& r) { SetOption(r, dz::OptShowDetailsButton); }, {},
     {}, {}, QRect(8, 85, 48, 14), QRect(56, 85, 30, 13), {}, {}, {}, {}, {}, 111, false, false, "&OK", 75, 141},
    {"steps question and box", [](TDialogRequest& r) { r.LogUserSteps = true; }, {}, {}, {}, {}, {},
     QRect(8, 85, 397, 14), QRect(8, 101, 397, 68), {}, {}, {}, 177, false, false, "&OK", 75, 207},
    {"help button", [](TDialogRequest& r) { SetOption(r, dz::OptShowHelpButton); }, {}, {}, {}, {}, {}, {}, {}, {}, {},
     {}, 85, true, false, "&OK", 75, 115},
    {"everything",
     [](TDialogRequest& r) {
       // Every row at once stacks as exit box 83, request rows 107 and 123, link 149, steps 175
       // and 191, e-mail 267 and buttons 297; the exit box pushes the request headline from 83
       // down to 107.
       MailSend(r);
       r.ExitButtonAction = 2;
       r.FailureCount = 4;
       r.LogUserSteps = true;
       SetOption(r, dz::OptShowDetailsButton);
       SetOption(r, dz::OptShowHelpButton);
     },
     QRect(8, 83, 397, 14), QRect(8, 107, 397, 14), QRect(8, 123, 397, 14), QRect(8, 149, 48, 14),
     QRect(56, 149, 30, 13), QRect(8, 175, 397, 14), QRect(8, 191, 397, 68), QRect(50, 267, 355, 21),
     QRect(8, 271, 42, 14), "Restart.", 297, true, true, "&Don't Send", 80, 327},
};

// Checks visibility against whether the expected rectangle is null, and compares the rectangle
// only for rows that should show, so a hidden item may hold any rectangle; row names the item in
// failure messages.
void ExpectItem(const dz::TLayoutItem& item, const QRect& expected, const char* row) {
  EXPECT_EQ(item.Visible, !expected.isNull()) << row;
  if (!expected.isNull()) {
    EXPECT_EQ(item.Rect, expected) << row;
  }
}

// Every case starts from the same short texts and the message "Boom.", lets configure add its
// flags, then lays out with the fixed-width test fonts and default window metrics.
TEST(ClassicDialogLayout, PlacesTheRowsForEachCombination) {
  for (const auto& c : LayoutCases) {
    SCOPED_TRACE(c.name);
    TDialogRequest request;
    request.Texts = dztest::ShortTexts();
    request.ExceptionMessage = "Boom.";
    // Runs after the shared texts and message, so a case's flags are the only difference between
    // rows.
    c.configure(request);
    const auto l = TClassicDialogLayout::Compute(request, dztest::TestMeasures(), dz::TDialogMetrics{});

    ExpectItem(l.Header, Headline, "headline");
    EXPECT_EQ(l.Header.Text, "Sorry.");
    ExpectItem(l.Message, Message, "message");
    EXPECT_EQ(l.Message.Text, "Boom.");
    ExpectItem(l.ExitBox, c.exitBox, "exit box");
    if (!c.exitText.isEmpty()) {
      EXPECT_EQ(l.ExitBox.Text, c.exitText);
    }
    ExpectItem(l.RequestHeadline, c.requestHeadline, "request headline");
    ExpectItem(l.RequestText, c.requestText, "request text");
    ExpectItem(l.LinkLeadIn, c.linkLeadIn, "link lead-in");
    ExpectItem(l.Link, c.link, "link");
    // In the table the link starts at 8 + 48 = 56, right after the 8-character lead-in at 6 px,
    // and "here." is 5 × 6 = 30 wide.
    if (l.Link.Visible) {
      EXPECT_EQ(l.LinkLeadIn.Text, "To see, ");
      EXPECT_EQ(l.Link.Text, "here.");
    }
    ExpectItem(l.StepsLabel, c.stepsLabel, "steps question");
    ExpectItem(l.StepsBox, c.stepsBox, "steps box");
    ExpectItem(l.EmailBox, c.emailBox, "e-mail box");
    ExpectItem(l.EmailLabel, c.emailLabel, "e-mail label");
    if (l.EmailLabel.Visible) {
      EXPECT_EQ(l.EmailLabel.Text, "Email: ");
    }

    EXPECT_EQ(l.SendOptionShown, c.send);
    // Help sits at the left margin 8 with the 75-pixel width; send ends at 195 + 122 = 317, 8
    // pixels before the don't-send button at 325.
    ExpectItem(l.Help, c.help ? QRect(8, c.buttonsY, 75, 23) : QRect(), "help");
    ExpectItem(l.Send, c.send ? QRect(195, c.buttonsY, 122, 23) : QRect(), "send");
    ExpectItem(l.DontSend, QRect(325, c.buttonsY, c.dontSendWidth, 23), "don't send");
    EXPECT_EQ(l.DontSend.Text, c.dontSendCaption);
    // Client width 413 and outer width 419 are the same in every case; the outer height adds 24 to
    // the client with default metrics.
    EXPECT_EQ(l.Client, QSize(413, c.clientHeight));
    EXPECT_EQ(l.Outer, QSize(419, c.clientHeight + 18 + 6));
  }
}

// Window metrics size rows as well as the frame: the same request as the steps case gets a taller
// steps box and taller buttons than with default metrics.
TEST(ClassicDialogLayout, WindowMetricsSizeBoxesButtonsAndWindow) {
  TDialogRequest request;
  request.Texts = dztest::ShortTexts();
  request.ExceptionMessage = "Boom.";
  request.LogUserSteps = true;
  dz::TDialogMetrics metrics;
  metrics.BorderHeight = 2;
  metrics.FrameWidth = 4;
  metrics.FrameHeight = 4;
  metrics.CaptionHeight = 30;
  const auto l = TClassicDialogLayout::Compute(request, dztest::TestMeasures(), metrics);
  EXPECT_EQ(l.StepsBox.Rect, QRect(8, 101, 397, 16 + 60));
  // Buttons are 27 high here, against 23 with default metrics.
  EXPECT_EQ(l.ButtonHeight, 8 + 13 + 6);
  // Buttons start at 101 + 76 - 4 + 12; "Don't Send" is 60 + 8 + 16 wide.
  EXPECT_EQ(l.DontSend.Rect, QRect(405 - 84, 185, 75, 27));
  // The expected outer height is 4 + 27 + 30 + 185 + 10 = 256.
  EXPECT_EQ(l.Outer, QSize(419, 4 + 27 + 30 + 185 + 10));
  // The outer width stays 419 while the client is 411, eight less for the 4-pixel frame on each
  // side; the height loses the 30 caption and 8 more.
  EXPECT_EQ(l.Client, QSize(411, l.Outer.height() - 30 - 8));
}

TEST(ClassicDialogLayout, WrapsLongTextsIntoTallerRows) {
  TDialogRequest request;
  request.Texts = dztest::ShortTexts();
  // Ten words of 60 pixels at a limit of 391: the seventh brings the running width to
  // 420 and starts a second line, on which the last four fit.
  request.ExceptionMessage = "aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa "
                             "aaaaaaaaa aaaaaaaaa ";
  request.Texts[dz::TextClassicHeadline] = std::string(60, 'b');  // one 420-pixel bold word at 356: two lines
  const auto l = TClassicDialogLayout::Compute(request, dztest::TestMeasures(), dz::TDialogMetrics{});
  // Two 13-pixel lines make the message 27 high.
  EXPECT_EQ(l.Message.Rect, QRect(8, 59, 397, 2 * 13 + 1));
  // The 27-pixel headline is centred in the 51-pixel band above the message: (51 - 27) / 2 = 12.
  EXPECT_EQ(l.Header.Rect, QRect(8, (51 - 27) / 2, 356, 27));
  // The button row follows the taller message with the same 12-pixel gap: 59 + 27 + 12 = 98.
  EXPECT_EQ(l.DontSend.Rect.top(), 59 + 27 + 12);
}

// Uses the real system fonts, so exact positions are not known; the test checks only that rows are
// shown, ordered top to bottom and aligned with each other.
TEST(ClassicDialogLayout, DefaultTextsWithTheSystemFontsStayInOrder) {
  TDialogRequest request;
  request.ExceptionMessage = "Access violation at address 0000000000401000. Read of address 0000000000000000.";
  MailSend(request);
  request.LogUserSteps = true;
  SetOption(request, dz::OptShowDetailsButton);
  SetOption(request, dz::OptShowHelpButton);
  const auto l =
      TClassicDialogLayout::Compute(request, dz::TClassicMeasures::FromFonts(dz::TDialogFonts::System()), {});
  EXPECT_EQ(l.Header.Text, "The application has encountered a problem. We are sorry for the inconvenience.");
  EXPECT_EQ(l.DontSend.Text, "&Don't Send");
  EXPECT_EQ(l.LinkLeadIn.Text, "To see what data the error report contains, ");
  const dz::TLayoutItem* rows[] = {&l.Message,    &l.RequestHeadline, &l.RequestText, &l.LinkLeadIn,
                                   &l.StepsLabel, &l.StepsBox,        &l.EmailBox,    &l.DontSend};
  // Starts at 1 because each row is compared with the one before it; the message at index 0 only
  // serves as the first reference.
  for (std::size_t i = 1; i < std::size(rows); ++i) {
    EXPECT_TRUE(rows[i]->Visible) << i;
    EXPECT_GE(rows[i]->Rect.top(), rows[i - 1]->Rect.bottom()) << "row " << i << " starts below the one before";
  }
  // QRect::right() is the last pixel column, so right() + 1 is the first free one: the link must
  // begin immediately after its lead-in.
  EXPECT_EQ(l.Link.Rect.left(), l.LinkLeadIn.Rect.right() + 1);
  // Ends at x 405, where the fixed-font cases also end it.
  EXPECT_EQ(l.DontSend.Rect.right() + 1, 405);
  // Eight pixels between the send and don't-send buttons, as in the fixed-font table.
  EXPECT_EQ(l.Send.Rect.right() + 1 + 8, l.DontSend.Rect.left());
  EXPECT_GE(l.Help.Rect.width(), 75);
  // QRect::bottom() is the last pixel row; it must fall inside the client height.
  EXPECT_LE(l.DontSend.Rect.bottom(), l.Client.height());
}

}  // namespace
